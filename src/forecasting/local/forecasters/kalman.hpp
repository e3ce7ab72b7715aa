#pragma once
// "kalman": the local linear trend Kalman filter run over every series with
// fixed variances; a series keeps only its last filtered level and trend and
// forecasts along that trend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "forecasting/kalman/kalman.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

using kalman::KalmanVariances;

struct KalmanSeriesState {
  double level = 0.0;
  double trend = 0.0;
  Timestamp last_timestamp;
};

using FittedKalmanState = FittedSeriesStates<KalmanSeriesState>;

struct KalmanForecaster {
  static constexpr std::string_view kModelName = "kalman";

  KalmanVariances variances;
  std::optional<FittedKalmanState> fitted;

  // The variances checked in the order level, trend, observation.
  static CoreResult<KalmanForecaster> create(const KalmanVariances& variances);

  CoreResult<void> fit(const ForecastFrame& frame) { return fit_as(frame, kModelName); }
  // The fit with another model named in the frame-check messages.
  CoreResult<void> fit_as(const ForecastFrame& frame, std::string_view model_name);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return predict_as(horizon, kModelName); }
  CoreResult<ForecastResult> predict_as(std::uint64_t horizon, std::string_view model_name) const;
  json::Value metadata_json() const;
};

// The per-series body of the fit: the last filtered level and trend.
CoreResult<KalmanSeriesState> fit_kalman_series(const std::string& series_id, std::span<const ForecastRow> rows,
                                                const KalmanVariances& variances);

// One step k of a prediction: mean k * trend + level, stepped from the
// series' last timestamp by the training frame's frequency.
CoreResult<ForecastPrediction> predict_kalman_series_step(const std::string& series_id,
                                                          const KalmanForecaster& forecaster,
                                                          const KalmanSeriesState& state, std::string_view model_name,
                                                          std::uint64_t k);

}  // namespace venlora::forecasting::local
