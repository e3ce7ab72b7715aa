// Module functions scoring forecasts: competition metrics on plain arrays and
// keyed metric sets of a ForecastResult.
#include "forecasting/metrics.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace competition_metric_functions {
namespace {

// Converts the nested training input, one list of floats per series. The auto return type means it
// has to be defined above its first use.
auto to_series_list(PyObject* o) { return to_list(o, to_f64_list); }

}  // namespace
}  // namespace competition_metric_functions

// Conversions run in signature order, so a wrong type is reported before the pairing check on the
// baselines.
Outcome body_competition_forecast_metrics_value(PyObject*, const Call& call) {
  using namespace competition_metric_functions;
  using A = args::competition_forecast_metrics_value;
  VL_PY(training, call.required(A::training_series, to_series_list));
  VL_PY(actuals, call.required(A::actuals, to_f64_list));
  VL_PY(forecasts, call.required(A::forecasts, to_f64_list));
  VL_PY(seasonality, call.required(A::seasonality, to_u64));
  VL_PY(baseline_smape, call.optional(A::baseline_smape, to_f64));
  VL_PY(baseline_mase, call.optional(A::baseline_mase, to_f64));
  // The two baselines are useful only as a pair: both given or both absent passes, one alone is a
  // value error.
  if (baseline_smape->has_value() != baseline_mase->has_value())
    return value_error("baseline_smape and baseline_mase must be provided together");
  std::optional<std::pair<double, double>> baseline;
  // Testing one is enough here, since the check above has made sure the other agrees.
  if (*baseline_smape) baseline.emplace(**baseline_smape, **baseline_mase);
  auto metrics = detached([&] {
    return forecasting::competition_forecast_metrics(*training, *actuals, *forecasts, *seasonality, baseline);
  });
  // The core error is turned into a Python one after detached has returned. On success the metrics
  // are returned as serialized text.
  if (!metrics) return fail(metrics);
  return new_str(metrics->serialize());
}

}  // namespace venlora::py
