// utility_kalman_filter and utility_local_level_kalman_filter: one series
// through a filter, its smoother and, for a positive horizon, the forecast,
// returned as one compact JSON text with every object's keys in byte order.
#include <cmath>
#include <optional>
#include <vector>

#include "core/forecasting/local/fitted/predict_local_states.hpp"
#include "core/utilities/kalman.hpp"
#include "py/forecasting/kalman_filters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"
#include "py/runtime/runtime.hpp"
#include "support/json/value.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace {

namespace ut = core::utilities;
using json::Value;

// What one forecast step costs at most while the result is built and written.
constexpr std::uint64_t kBytesPerForecastStep = 1024;

template <class Filter>
struct FilterOutcome {
  Filter filter;
  std::vector<double> forecast;
  std::vector<ut::KalmanForecastPoint> distribution;
};

Value matrix(const ut::Covariance2& p) {
  Value rows = Value::array();
  Value a = Value::array();
  a.push(p[0]);
  a.push(p[1]);
  Value b = Value::array();
  b.push(p[2]);
  b.push(p[3]);
  rows.push(std::move(a));
  rows.push(std::move(b));
  return rows;
}

Value diagnostics_json(const ut::KalmanDiagnostics& d, double interval_z) {
  Value v = Value::object();
  v.set("aic", d.aic);
  v.set("bic", d.bic);
  v.set("fitted_count", d.fitted_count);
  v.set("interval_z", interval_z);
  v.set("log_likelihood", d.log_likelihood);
  v.set("mae", d.mae);
  v.set("max_abs_standardized_innovation", d.max_abs_standardized_innovation);
  v.set("mean_standardized_innovation", d.mean_standardized_innovation);
  v.set("mse", d.mse);
  v.set("observation_count", d.observation_count);
  v.set("rmse", d.rmse);
  return v;
}

Value forecast_json(const std::vector<double>& means) {
  Value v = Value::array();
  v.as_array().reserve(means.size());
  for (double m : means) v.push(m);
  return v;
}

Value distribution_json(const std::vector<ut::KalmanForecastPoint>& rows) {
  Value v = Value::array();
  v.as_array().reserve(rows.size());
  for (const auto& p : rows) {
    Value o = Value::object();
    o.set("lower", p.lower);
    o.set("mean", p.mean);
    o.set("step", p.step);
    o.set("upper", p.upper);
    o.set("variance", p.variance);
    v.push(std::move(o));
  }
  return v;
}

double standardized(double innovation, double variance) { return innovation / std::sqrt(variance); }

Value kalman_steps_json(const std::vector<ut::KalmanStep>& steps) {
  Value v = Value::array();
  v.as_array().reserve(steps.size());
  for (const auto& s : steps) {
    Value o = Value::object();
    o.as_object().reserve(20);
    o.set("covariance", matrix(s.covariance));
    o.set("fitted", s.prior_level);
    o.set("innovation", s.innovation);
    o.set("innovation_variance", s.innovation_variance);
    o.set("level", s.level);
    o.set("level_gain", s.level_gain);
    o.set("level_variance", s.level_variance);
    o.set("log_likelihood", s.log_likelihood);
    o.set("observed", s.observed);
    o.set("prior_covariance", matrix(s.prior_covariance));
    o.set("prior_level", s.prior_level);
    o.set("prior_level_variance", s.prior_level_variance);
    o.set("prior_trend", s.prior_trend);
    o.set("prior_trend_variance", s.prior_trend_variance);
    o.set("residual", s.innovation);
    o.set("standardized_innovation", standardized(s.innovation, s.innovation_variance));
    o.set("step", s.step);
    o.set("trend", s.trend);
    o.set("trend_gain", s.trend_gain);
    o.set("trend_variance", s.trend_variance);
    v.push(std::move(o));
  }
  return v;
}

Value local_level_steps_json(const std::vector<ut::LocalLevelKalmanStep>& steps) {
  Value v = Value::array();
  v.as_array().reserve(steps.size());
  for (const auto& s : steps) {
    Value o = Value::object();
    o.as_object().reserve(13);
    o.set("fitted", s.prior_level);
    o.set("gain", s.gain);
    o.set("innovation", s.innovation);
    o.set("innovation_variance", s.innovation_variance);
    o.set("level", s.level);
    o.set("log_likelihood", s.log_likelihood);
    o.set("observed", s.observed);
    o.set("prior_level", s.prior_level);
    o.set("prior_variance", s.prior_variance);
    o.set("residual", s.innovation);
    o.set("standardized_innovation", standardized(s.innovation, s.innovation_variance));
    o.set("step", s.step);
    o.set("variance", s.variance);
    v.push(std::move(o));
  }
  return v;
}

Value kalman_result_json(const FilterOutcome<ut::KalmanFilterResult>& r, double interval_z) {
  Value top = Value::object();
  top.set("diagnostics", diagnostics_json(r.filter.diagnostics, interval_z));
  top.set("estimates", kalman_steps_json(r.filter.estimates));
  Value fin = Value::object();
  fin.set("covariance", matrix(r.filter.final_state.covariance));
  fin.set("level", r.filter.final_state.level);
  fin.set("trend", r.filter.final_state.trend);
  top.set("final_state", std::move(fin));
  top.set("forecast", forecast_json(r.forecast));
  top.set("forecast_distribution", distribution_json(r.distribution));
  Value states = Value::array();
  states.as_array().reserve(r.filter.smoothed_states.size());
  for (const auto& s : r.filter.smoothed_states) {
    Value o = Value::object();
    o.set("covariance", matrix(s.covariance));
    o.set("level", s.level);
    o.set("step", s.step);
    o.set("trend", s.trend);
    states.push(std::move(o));
  }
  top.set("smoothed_states", std::move(states));
  return top;
}

Value local_level_result_json(const FilterOutcome<ut::LocalLevelKalmanFilterResult>& r, double interval_z) {
  Value top = Value::object();
  top.set("diagnostics", diagnostics_json(r.filter.diagnostics, interval_z));
  top.set("estimates", local_level_steps_json(r.filter.estimates));
  Value fin = Value::object();
  fin.set("level", r.filter.final_state.level);
  fin.set("variance", r.filter.final_state.variance);
  top.set("final_state", std::move(fin));
  top.set("forecast", forecast_json(r.forecast));
  top.set("forecast_distribution", distribution_json(r.distribution));
  Value states = Value::array();
  states.as_array().reserve(r.filter.smoothed_states.size());
  for (const auto& s : r.filter.smoothed_states) {
    Value o = Value::object();
    o.set("level", s.level);
    o.set("step", s.step);
    o.set("variance", s.variance);
    states.push(std::move(o));
  }
  top.set("smoothed_states", std::move(states));
  return top;
}

core::CoreResult<FilterOutcome<ut::KalmanFilterResult>> build_kalman_filter_result_detached(
    const std::vector<double>& values, const ut::KalmanVariances& variances, std::uint64_t horizon, double interval_z) {
  FilterOutcome<ut::KalmanFilterResult> out{VL_TRY(ut::local_linear_trend_kalman_filter(values, variances)), {}, {}};
  if (horizon == 0) return out;
  VL_CHECK(core::forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
  const auto& f = out.filter.final_state;
  out.forecast = VL_TRY(ut::kalman_forecast_means(f.level, f.trend, horizon));
  out.distribution =
      VL_TRY(ut::kalman_forecast_distribution(f.level, f.trend, f.covariance, variances, horizon, interval_z));
  return out;
}

core::CoreResult<FilterOutcome<ut::LocalLevelKalmanFilterResult>> build_local_level_kalman_filter_result_detached(
    const std::vector<double>& values, double q, double r, std::uint64_t horizon, double interval_z) {
  FilterOutcome<ut::LocalLevelKalmanFilterResult> out{VL_TRY(ut::local_level_kalman_filter(values, q, r)), {}, {}};
  if (horizon == 0) return out;
  VL_CHECK(core::forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
  const auto& f = out.filter.final_state;
  if (!std::isfinite(f.level)) return core::invalid_input("local level kalman final level must be finite");
  out.forecast.assign(horizon, f.level);
  out.distribution =
      VL_TRY(ut::local_level_kalman_forecast_distribution(f.level, f.variance, q, r, horizon, interval_z));
  return out;
}

}  // namespace

Outcome body_utility_kalman_filter(PyObject*, const Call& call) {
  using A = args::utility_kalman_filter;
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(trend, call.with_default(A::trend_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  VL_PY(horizon, call.with_default(A::horizon, to_u64));
  VL_PY(interval_z, call.with_default(A::interval_z, to_f64));
  auto variances = ut::check_kalman_variances({*level, *trend, *observation});
  if (!variances) return std::unexpected(map_core_error(std::move(variances.error())));
  auto text = detached([&]() -> core::CoreResult<std::string> {
    auto r = VL_TRY(build_kalman_filter_result_detached(*values, *variances, *horizon, *interval_z));
    return json::write_compact(kalman_result_json(r, *interval_z));
  });
  if (!text) return std::unexpected(map_core_error(std::move(text.error())));
  return new_str(*text);
}

Outcome body_utility_local_level_kalman_filter(PyObject*, const Call& call) {
  using A = args::utility_local_level_kalman_filter;
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  VL_PY(horizon, call.with_default(A::horizon, to_u64));
  VL_PY(interval_z, call.with_default(A::interval_z, to_f64));
  for (auto [value, name] : {std::pair{*level, "level_process_variance"}, std::pair{*observation, "observation_variance"}}) {
    auto checked = ut::check_positive_variance(value, name);
    if (!checked) return std::unexpected(map_core_error(std::move(checked.error())));
  }
  auto text = detached([&]() -> core::CoreResult<std::string> {
    auto r = VL_TRY(build_local_level_kalman_filter_result_detached(*values, *level, *observation, *horizon, *interval_z));
    return json::write_compact(local_level_result_json(r, *interval_z));
  });
  if (!text) return std::unexpected(map_core_error(std::move(text.error())));
  return new_str(*text);
}

}  // namespace venlora::py
