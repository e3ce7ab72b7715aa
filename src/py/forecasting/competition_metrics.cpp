// Module functions scoring forecasts: competition metrics on plain arrays and
// keyed metric sets of a ForecastResult.
#include "core/forecasting/metrics.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

namespace {

auto to_series_list(PyObject* o) { return to_list(o, to_f64_list); }

}  // namespace

Outcome body_competition_forecast_metrics_value(PyObject*, const Call& call) {
  VL_FORECAST_TRY(training, call.required(0, to_series_list));
  VL_FORECAST_TRY(actuals, call.required(1, to_f64_list));
  VL_FORECAST_TRY(forecasts, call.required(2, to_f64_list));
  VL_FORECAST_TRY(seasonality, call.required(3, to_u64));
  VL_FORECAST_TRY(baseline_smape, call.optional(4, to_f64));
  VL_FORECAST_TRY(baseline_mase, call.optional(5, to_f64));
  if (baseline_smape->has_value() != baseline_mase->has_value())
    return value_error("baseline_smape and baseline_mase must be provided together");
  std::optional<std::pair<double, double>> baseline;
  if (*baseline_smape) baseline.emplace(**baseline_smape, **baseline_mase);
  auto metrics = detached([&] {
    return core::forecasting::competition_forecast_metrics(*training, *actuals, *forecasts, *seasonality, baseline);
  });
  if (!metrics) return std::unexpected(map_core_error(std::move(metrics.error())));
  return new_str(metrics->serialize());
}

}  // namespace venlora::py
