#pragma once
// "theta": the theta method with one configured theta, alpha and optional
// seasonal adjustment, fitted per series.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/algorithms/theta.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

using FittedThetaState = FittedSeriesStates<ThetaSeriesState>;

struct ThetaForecaster {
  static constexpr std::string_view kModelName = "theta";

  std::optional<ThetaSeasonality> seasonality;
  double theta = 2.0;
  double alpha = 0.2;
  std::optional<FittedThetaState> fitted;

  // theta, then alpha.
  static CoreResult<ThetaForecaster> create(double theta, double alpha, std::optional<ThetaSeasonality> seasonality);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return predict_as(horizon, kModelName); }
  // Predictions labelled with another model name (the optimized forecaster's).
  CoreResult<ForecastResult> predict_as(std::uint64_t horizon, std::string_view model_name) const;
  json::Value metadata_json() const;
};

// One step of a theta prediction: the forecast of step h labelled with the
// model name, stepped from the series' last timestamp by the frequency.
CoreResult<ForecastPrediction> predict_theta_series_step(const std::string& series_id, const ThetaSeriesState& state,
                                                         const ThetaForecaster& forecaster, std::string_view model_name,
                                                         ForecastFrequency frequency, std::uint64_t h);

// The two metadata members that describe a seasonality (null when absent).
void set_seasonality_members(json::Value& object, const std::optional<ThetaSeasonality>& seasonality);

}  // namespace venlora::forecasting::local
