// The fixed-variance Kalman forecasters: local linear trend and local level.
#include <fmt/format.h>

#include "forecasting/local/algorithms/kalman_validation.hpp"
#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/forecasters/kalman.hpp"
#include "forecasting/local/forecasters/local_level_kalman.hpp"

namespace venlora::forecasting::local {

// ------------------------------------------------------------------ kalman

CoreResult<KalmanForecaster> KalmanForecaster::create(const KalmanVariances& variances) {
  KalmanForecaster f;
  // VL_TRY returns the validation error straight away, so a caller of create never receives a
  // forecaster holding refused variances. The field stays public and can be set without create,
  // which is why the per-series fit validates again.
  f.variances = VL_TRY(kalman::validate_kalman_variances(variances));
  return f;
}

CoreResult<KalmanSeriesState> fit_kalman_series(const std::string& series_id, std::span<const ForecastRow> rows,
                                                const KalmanVariances& variances) {
  // A slope needs two points, so one row is refused here. The check also comes before rows.back()
  // below, which needs a non-empty span, and before the variance check, so a short series is
  // reported first.
  if (rows.size() < 2)
    return invalid_input(fmt::format("series {} requires at least two rows for local-linear kalman forecasting", series_id));
  const std::vector<double> y = target_values(rows);
  VL_CHECK(kalman::validate_kalman_variances(variances));
  auto run = kalman::local_linear_trend_kalman_forward(y, variances);
  // The filter sees only numbers, so its error is combined with the series id here, where the id
  // is still known.
  if (!run) return std::unexpected(kalman_series_error(series_id, run.error()));
  // Of the whole filter run only the end point is kept. The timestamp is the last row's, so step 1
  // of a forecast lands one frequency step after it.
  return KalmanSeriesState{run->final_state.level, run->final_state.trend, rows.back().timestamp};
}

CoreResult<void> KalmanForecaster::fit_as(const ForecastFrame& frame, std::string_view model_name) {
  // The filter gets bare target values without timestamps and treats neighbouring rows as one step
  // apart. A gap would distort the trend unnoticed, so the frame is checked before any series is
  // fitted. model_name serves this check only and is not stored.
  VL_CHECK(check_complete_regular_frame(frame, model_name));
  const KalmanVariances v = variances;
  auto next = VL_TRY(fit_series_states<KalmanSeriesState>(
      frame, [&](const std::string& id, std::span<const ForecastRow> rows) { return fit_kalman_series(id, rows, v); }));
  // Reached only once the fit over the frame has succeeded. A refit replaces the earlier states as
  // a whole and does not merge series into them.
  fitted = std::move(next);
  return {};
}

CoreResult<ForecastResult> KalmanForecaster::predict_as(std::uint64_t horizon, std::string_view model_name) const {
  return predict_series_states(fitted, horizon, model_name,
                               [](const std::string&, const KalmanSeriesState& s, std::span<double> out) -> CoreResult<void> {
                                 // Slot 0 holds step 1, hence k + 1: level 10 and trend 2 give 12,
                                 // 14, 16. Each mean is computed from the stored state, not from
                                 // the previous slot, so it matches predict_kalman_series_step
                                 // exactly for the same step.
                                 for (std::size_t k = 0; k < out.size(); ++k)
                                   out[k] = static_cast<double>(k + 1) * s.trend + s.level;
                                 return {};
                               });
}

// Here k is the step number itself, not a zero-based slot: level 10, trend 2 and k = 3 give 16,
// the value predict_as puts in out[2]. The state comes from the caller and is not looked up by
// series_id, so the two must belong together.
CoreResult<ForecastPrediction> predict_kalman_series_step(const std::string& series_id,
                                                          const KalmanForecaster& forecaster,
                                                          const KalmanSeriesState& state, std::string_view model_name,
                                                          std::uint64_t k) {
  // The frequency is read through fitted on the next line, so an empty optional has to be refused
  // first.
  if (!forecaster.fitted) return invalid_input("forecaster must be fitted before predict");
  Timestamp t = VL_TRY(forecaster.fitted->frame.frequency().step_timestamp(state.last_timestamp, k));
  return ForecastPrediction{series_id, t, k, std::string(model_name), static_cast<double>(k) * state.trend + state.level};
}

// Reports configuration only, so it gives the same answer before and after a fit.
json::Value KalmanForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("level_process_variance", variances.level_process_variance);
  v.set("model", kModelName);
  v.set("observation_variance", variances.observation_variance);
  v.set("trend_process_variance", variances.trend_process_variance);
  return v;
}

// ------------------------------------------------------------------ local level

CoreResult<LocalLevelKalmanForecaster> LocalLevelKalmanForecaster::create(double q, double r) {
  // With both variances bad, the error names level_process_variance, because the first failing
  // check returns.
  VL_CHECK(kalman::check_positive_variance(q, "level_process_variance"));
  VL_CHECK(kalman::check_positive_variance(r, "observation_variance"));
  LocalLevelKalmanForecaster f;
  f.level_process_variance = q;
  f.observation_variance = r;
  return f;
}

CoreResult<LocalLevelKalmanSeriesState> fit_local_level_kalman_series(const std::string& series_id,
                                                                      std::span<const ForecastRow> rows, double q,
                                                                      double r) {
  // One row is enough because no slope is estimated; an empty span must stop here, since
  // rows.back() is read at the end.
  if (rows.empty())
    return invalid_input(fmt::format("series {} requires at least one row for local level kalman forecasting", series_id));
  const std::vector<double> y = target_values(rows);
  // q and r arrive as plain numbers, and this function can be called without going through create,
  // so both are checked again before the filter runs.
  VL_CHECK(kalman::check_positive_variance(q, "level_process_variance"));
  VL_CHECK(kalman::check_positive_variance(r, "observation_variance"));
  auto run = kalman::local_level_kalman_filter(y, q, r);
  if (!run) return std::unexpected(kalman_series_error(series_id, run.error()));
  return LocalLevelKalmanSeriesState{run->final_state.level, rows.back().timestamp};
}

CoreResult<void> LocalLevelKalmanForecaster::fit_as(const ForecastFrame& frame, std::string_view model_name) {
  VL_CHECK(check_complete_regular_frame(frame, model_name));
  const double q = level_process_variance;
  const double r = observation_variance;
  auto next = VL_TRY(fit_series_states<LocalLevelKalmanSeriesState>(
      frame, [&](const std::string& id, std::span<const ForecastRow> rows) {
        return fit_local_level_kalman_series(id, rows, q, r);
      }));
  fitted = std::move(next);
  return {};
}

CoreResult<ForecastResult> LocalLevelKalmanForecaster::predict_as(std::uint64_t horizon,
                                                                  std::string_view model_name) const {
  return predict_series_states(
      fitted, horizon, model_name,
      [](const std::string&, const LocalLevelKalmanSeriesState& s, std::span<double> out) -> CoreResult<void> {
        // The state has no trend, so the horizon does not change the mean: a level of 10 yields 10
        // at every step.
        std::fill(out.begin(), out.end(), s.level);
        return {};
      });
}

CoreResult<ForecastPrediction> predict_local_level_kalman_series_step(const std::string& series_id,
                                                                      const LocalLevelKalmanForecaster& forecaster,
                                                                      const LocalLevelKalmanSeriesState& state,
                                                                      std::string_view model_name, std::uint64_t k) {
  if (!forecaster.fitted) return invalid_input("forecaster must be fitted before predict");
  // k moves only the timestamp; the mean returned below is the same for k = 1 and k = 100.
  Timestamp t = VL_TRY(forecaster.fitted->frame.frequency().step_timestamp(state.last_timestamp, k));
  return ForecastPrediction{series_id, t, k, std::string(model_name), state.level};
}

json::Value LocalLevelKalmanForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("level_process_variance", level_process_variance);
  v.set("model", kModelName);
  v.set("observation_variance", observation_variance);
  return v;
}

}  // namespace venlora::forecasting::local
