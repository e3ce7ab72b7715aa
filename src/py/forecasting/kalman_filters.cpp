// utility_kalman_filter and utility_local_level_kalman_filter: one series
// through a filter, its smoother and, for a positive horizon, the forecast,
// returned as the report's JSON text (forecasting/kalman/kalman_report.hpp).
#include <cmath>
#include <optional>
#include <vector>

#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/kalman/kalman.hpp"
#include "forecasting/kalman/kalman_report.hpp"
#include "py/forecasting/kalman_filters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

namespace kalman_filter_functions {
namespace {

namespace ut = forecasting::kalman;

// What one forecast step costs at most while the result is built and written.
constexpr std::uint64_t kBytesPerForecastStep = 1024;

// The forecast and the distribution stay empty for a zero horizon, and the report is then written
// from the filter alone.
template <class Filter>
struct FilterOutcome {
  Filter filter;
  std::vector<double> forecast;
  std::vector<ut::KalmanForecastPoint> distribution;
};

// Runs without touching Python objects, so it can be called detached. The filter comes first,
// because the forecast starts from its final state.
core::CoreResult<FilterOutcome<ut::KalmanFilterResult>> build_kalman_filter_result_detached(
    const std::vector<double>& values, const ut::KalmanVariances& variances, std::uint64_t horizon, double interval_z) {
  FilterOutcome<ut::KalmanFilterResult> out{VL_TRY(ut::local_linear_trend_kalman_filter(values, variances)), {}, {}};
  // A zero horizon returns before the capacity check, and interval_z is not used in this function
  // in that case.
  if (horizon == 0) return out;
  // The horizon comes from the caller, so its size is checked before the forecast vectors are
  // built. At 1024 bytes a step, 1,000 steps count as 1,024,000 bytes.
  VL_CHECK(forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
  // This reference points into out, so out must not be moved while the forecasts are being
  // computed.
  const auto& f = out.filter.final_state;
  out.forecast = VL_TRY(ut::kalman_forecast_means(f.level, f.trend, horizon));
  out.distribution =
      VL_TRY(ut::kalman_forecast_distribution(f.level, f.trend, f.covariance, variances, horizon, interval_z));
  return out;
}

// Same order as the trend version, but with a single level as state. Here q is the variance of the
// level process and r that of the observation.
core::CoreResult<FilterOutcome<ut::LocalLevelKalmanFilterResult>> build_local_level_kalman_filter_result_detached(
    const std::vector<double>& values, double q, double r, std::uint64_t horizon, double interval_z) {
  FilterOutcome<ut::LocalLevelKalmanFilterResult> out{VL_TRY(ut::local_level_kalman_filter(values, q, r)), {}, {}};
  if (horizon == 0) return out;
  VL_CHECK(forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
  const auto& f = out.filter.final_state;
  // The means are filled in directly below, without a fallible helper as in the trend version, so
  // a non-finite level has to be caught here before it is repeated.
  if (!std::isfinite(f.level)) return core::invalid_input("local level kalman final level must be finite");
  // Without a trend each step repeats the final level: level 5.0 and horizon 3 give 5.0, 5.0, 5.0.
  out.forecast.assign(horizon, f.level);
  out.distribution =
      VL_TRY(ut::local_level_kalman_forecast_distribution(f.level, f.variance, q, r, horizon, interval_z));
  return out;
}

}  // namespace
}  // namespace kalman_filter_functions

Outcome body_utility_kalman_filter(PyObject*, const Call& call) {
  using namespace kalman_filter_functions;
  using A = args::utility_kalman_filter;
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(trend, call.with_default(A::trend_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  VL_PY(horizon, call.with_default(A::horizon, to_u64));
  VL_PY(interval_z, call.with_default(A::interval_z, to_f64));
  // The variances are checked together, after all arguments are converted and before the filter
  // runs. The brace order is level, trend, observation.
  VL_PY(variances, ut::check_kalman_variances({*level, *trend, *observation}));
  // The JSON text is also written while detached. Only the creation of the Python string has to
  // wait until the thread is attached again.
  VL_PY(text, detached([&]() -> core::CoreResult<std::string> {
    auto r = VL_TRY(build_kalman_filter_result_detached(*values, *variances, *horizon, *interval_z));
    return ut::kalman_report_json(r.filter, r.forecast, r.distribution, *interval_z);
  }));
  return new_str(*text);
}

Outcome body_utility_local_level_kalman_filter(PyObject*, const Call& call) {
  using namespace kalman_filter_functions;
  using A = args::utility_local_level_kalman_filter;
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  VL_PY(horizon, call.with_default(A::horizon, to_u64));
  VL_PY(interval_z, call.with_default(A::interval_z, to_f64));
  // Checks the level before the observation, so if both are bad the error names
  // level_process_variance. The checked value itself is not used, only a failure matters.
  for (auto [value, name] : {std::pair{*level, "level_process_variance"}, std::pair{*observation, "observation_variance"}}) {
    VL_PY(checked, ut::check_positive_variance(value, name));
  }
  VL_PY(text, detached([&]() -> core::CoreResult<std::string> {
    // The level variance goes in as q and the observation variance as r. Both are doubles, so the
    // compiler would not notice a swap.
    auto r = VL_TRY(build_local_level_kalman_filter_result_detached(*values, *level, *observation, *horizon, *interval_z));
    return ut::local_level_kalman_report_json(r.filter, r.forecast, r.distribution, *interval_z);
  }));
  return new_str(*text);
}

}  // namespace venlora::py
