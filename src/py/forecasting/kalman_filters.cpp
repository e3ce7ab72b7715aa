// utility_kalman_filter and utility_local_level_kalman_filter: one series
// through a filter, its smoother and, for a positive horizon, the forecast,
// returned as one compact JSON text with every object's keys in byte order
// (non-finite numbers as null, counts and steps as unsigned integers).
#include <cmath>
#include <optional>
#include <vector>

#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/kalman/kalman.hpp"
#include "py/forecasting/kalman_filters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"
#include "py/runtime/runtime.hpp"
#include "support/json/write.hpp"

namespace venlora::py {

namespace {

namespace ut = forecasting::kalman;

// What one forecast step costs at most while the result is built and written.
constexpr std::uint64_t kBytesPerForecastStep = 1024;

template <class Filter>
struct FilterOutcome {
  Filter filter;
  std::vector<double> forecast;
  std::vector<ut::KalmanForecastPoint> distribution;
};

// The result is written member by member in byte order of the keys, which is
// exactly the text of the equivalent generic value with its sorted objects;
// streaming it avoids a tree of millions of small values for long series.
void matrix(json::Writer& w, std::string_view key, const ut::Covariance2& p) {
  w.key(key);
  w.begin_array();
  w.begin_array();
  w.f64(p[0]);
  w.f64(p[1]);
  w.end_array();
  w.begin_array();
  w.f64(p[2]);
  w.f64(p[3]);
  w.end_array();
  w.end_array();
}

void diagnostics_json(json::Writer& w, const ut::KalmanDiagnostics& d, double interval_z) {
  w.key("diagnostics");
  w.begin_object();
  w.field_f64("aic", d.aic);
  w.field_f64("bic", d.bic);
  w.field_u64("fitted_count", d.fitted_count);
  w.field_f64("interval_z", interval_z);
  w.field_f64("log_likelihood", d.log_likelihood);
  w.field_f64("mae", d.mae);
  w.field_f64("max_abs_standardized_innovation", d.max_abs_standardized_innovation);
  w.field_f64("mean_standardized_innovation", d.mean_standardized_innovation);
  w.field_f64("mse", d.mse);
  w.field_u64("observation_count", d.observation_count);
  w.field_f64("rmse", d.rmse);
  w.end_object();
}

void forecast_json(json::Writer& w, const std::vector<double>& means,
                   const std::vector<ut::KalmanForecastPoint>& rows) {
  w.key("forecast");
  w.f64_array(means);
  w.key("forecast_distribution");
  w.begin_array();
  for (const auto& p : rows) {
    w.begin_object();
    w.field_f64("lower", p.lower);
    w.field_f64("mean", p.mean);
    w.field_u64("step", p.step);
    w.field_f64("upper", p.upper);
    w.field_f64("variance", p.variance);
    w.end_object();
  }
  w.end_array();
}

double standardized(double innovation, double variance) { return innovation / std::sqrt(variance); }

void kalman_steps_json(json::Writer& w, const std::vector<ut::KalmanStep>& steps) {
  w.key("estimates");
  w.begin_array();
  for (const auto& s : steps) {
    w.begin_object();
    matrix(w, "covariance", s.covariance);
    w.field_f64("fitted", s.prior_level);
    w.field_f64("innovation", s.innovation);
    w.field_f64("innovation_variance", s.innovation_variance);
    w.field_f64("level", s.level);
    w.field_f64("level_gain", s.level_gain);
    w.field_f64("level_variance", s.level_variance);
    w.field_f64("log_likelihood", s.log_likelihood);
    w.field_f64("observed", s.observed);
    matrix(w, "prior_covariance", s.prior_covariance);
    w.field_f64("prior_level", s.prior_level);
    w.field_f64("prior_level_variance", s.prior_level_variance);
    w.field_f64("prior_trend", s.prior_trend);
    w.field_f64("prior_trend_variance", s.prior_trend_variance);
    w.field_f64("residual", s.innovation);
    w.field_f64("standardized_innovation", standardized(s.innovation, s.innovation_variance));
    w.field_u64("step", s.step);
    w.field_f64("trend", s.trend);
    w.field_f64("trend_gain", s.trend_gain);
    w.field_f64("trend_variance", s.trend_variance);
    w.end_object();
  }
  w.end_array();
}

void local_level_steps_json(json::Writer& w, const std::vector<ut::LocalLevelKalmanStep>& steps) {
  w.key("estimates");
  w.begin_array();
  for (const auto& s : steps) {
    w.begin_object();
    w.field_f64("fitted", s.prior_level);
    w.field_f64("gain", s.gain);
    w.field_f64("innovation", s.innovation);
    w.field_f64("innovation_variance", s.innovation_variance);
    w.field_f64("level", s.level);
    w.field_f64("log_likelihood", s.log_likelihood);
    w.field_f64("observed", s.observed);
    w.field_f64("prior_level", s.prior_level);
    w.field_f64("prior_variance", s.prior_variance);
    w.field_f64("residual", s.innovation);
    w.field_f64("standardized_innovation", standardized(s.innovation, s.innovation_variance));
    w.field_u64("step", s.step);
    w.field_f64("variance", s.variance);
    w.end_object();
  }
  w.end_array();
}

// Bytes of text per step, to reserve the output once.
constexpr std::size_t kTrendStepText = 1100;
constexpr std::size_t kLevelStepText = 560;
constexpr std::size_t kForecastStepText = 160;

std::string kalman_result_text(const FilterOutcome<ut::KalmanFilterResult>& r, double interval_z) {
  std::string out;
  out.reserve(r.filter.estimates.size() * kTrendStepText + r.forecast.size() * kForecastStepText + 1024);
  json::Writer w(out);
  w.begin_object();
  diagnostics_json(w, r.filter.diagnostics, interval_z);
  kalman_steps_json(w, r.filter.estimates);
  w.key("final_state");
  w.begin_object();
  matrix(w, "covariance", r.filter.final_state.covariance);
  w.field_f64("level", r.filter.final_state.level);
  w.field_f64("trend", r.filter.final_state.trend);
  w.end_object();
  forecast_json(w, r.forecast, r.distribution);
  w.key("smoothed_states");
  w.begin_array();
  for (const auto& s : r.filter.smoothed_states) {
    w.begin_object();
    matrix(w, "covariance", s.covariance);
    w.field_f64("level", s.level);
    w.field_u64("step", s.step);
    w.field_f64("trend", s.trend);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string local_level_result_text(const FilterOutcome<ut::LocalLevelKalmanFilterResult>& r, double interval_z) {
  std::string out;
  out.reserve(r.filter.estimates.size() * kLevelStepText + r.forecast.size() * kForecastStepText + 1024);
  json::Writer w(out);
  w.begin_object();
  diagnostics_json(w, r.filter.diagnostics, interval_z);
  local_level_steps_json(w, r.filter.estimates);
  w.key("final_state");
  w.begin_object();
  w.field_f64("level", r.filter.final_state.level);
  w.field_f64("variance", r.filter.final_state.variance);
  w.end_object();
  forecast_json(w, r.forecast, r.distribution);
  w.key("smoothed_states");
  w.begin_array();
  for (const auto& s : r.filter.smoothed_states) {
    w.begin_object();
    w.field_f64("level", s.level);
    w.field_u64("step", s.step);
    w.field_f64("variance", s.variance);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

core::CoreResult<FilterOutcome<ut::KalmanFilterResult>> build_kalman_filter_result_detached(
    const std::vector<double>& values, const ut::KalmanVariances& variances, std::uint64_t horizon, double interval_z) {
  FilterOutcome<ut::KalmanFilterResult> out{VL_TRY(ut::local_linear_trend_kalman_filter(values, variances)), {}, {}};
  if (horizon == 0) return out;
  VL_CHECK(forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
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
  VL_CHECK(forecasting::local::check_forecast_steps_capacity(horizon, kBytesPerForecastStep));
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
  VL_PY(variances, ut::check_kalman_variances({*level, *trend, *observation}));
  VL_PY(text, detached([&]() -> core::CoreResult<std::string> {
    auto r = VL_TRY(build_kalman_filter_result_detached(*values, *variances, *horizon, *interval_z));
    return kalman_result_text(r, *interval_z);
  }));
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
    VL_PY(checked, ut::check_positive_variance(value, name));
  }
  VL_PY(text, detached([&]() -> core::CoreResult<std::string> {
    auto r = VL_TRY(build_local_level_kalman_filter_result_detached(*values, *level, *observation, *horizon, *interval_z));
    return local_level_result_text(r, *interval_z);
  }));
  return new_str(*text);
}

}  // namespace venlora::py
