/*
 * Declares a forecaster that reduces each series to one level and one timestamp, then projects
 * that level forward. Fitting fills the optional state that prediction reads, so fit has to
 * succeed before predict. The free functions do the work for a single series: one produces its
 * state, the other turns that state into a single forecast step.
 */
#pragma once
// "local_level_kalman": the local-level Kalman filter run over every series
// with fixed variances; a series forecasts flat at its last filtered level.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct LocalLevelKalmanSeriesState {
  double level = 0.0;
  // Time of the series' last training row; forecast steps are counted from here.
  Timestamp last_timestamp;
};

using FittedLocalLevelKalmanState = FittedSeriesStates<LocalLevelKalmanSeriesState>;

struct LocalLevelKalmanForecaster {
  static constexpr std::string_view kModelName = "local_level_kalman";

  // These defaults apply to a forecaster built without create, and the per-series fit still checks
  // them.
  double level_process_variance = 0.05;
  double observation_variance = 1.0;
  std::optional<FittedLocalLevelKalmanState> fitted;

  // level_process_variance, then observation_variance.
  static CoreResult<LocalLevelKalmanForecaster> create(double level_process_variance, double observation_variance);

  CoreResult<void> fit(const ForecastFrame& frame) { return fit_as(frame, kModelName); }
  // The name given here appears in the frame-check messages only; it does not change the fitted
  // state.
  CoreResult<void> fit_as(const ForecastFrame& frame, std::string_view model_name);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return predict_as(horizon, kModelName); }
  CoreResult<ForecastResult> predict_as(std::uint64_t horizon, std::string_view model_name) const;
  json::Value metadata_json() const;
};

CoreResult<LocalLevelKalmanSeriesState> fit_local_level_kalman_series(const std::string& series_id,
                                                                      std::span<const ForecastRow> rows, double q,
                                                                      double r);

// Needs a fitted forecaster, because the step length comes from its training frame.
CoreResult<ForecastPrediction> predict_local_level_kalman_series_step(const std::string& series_id,
                                                                      const LocalLevelKalmanForecaster& forecaster,
                                                                      const LocalLevelKalmanSeriesState& state,
                                                                      std::string_view model_name, std::uint64_t k);

}  // namespace venlora::forecasting::local
