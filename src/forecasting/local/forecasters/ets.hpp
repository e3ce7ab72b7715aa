#pragma once
// "ets": exponential smoothing with an additive trend (damped by phi, always 1
// when built by create) and an optional additive seasonal pattern, fitted per
// series; the fitted components are readable per series.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/algorithms/ets.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

using FittedEtsState = FittedSeriesStates<EtsSeriesState>;

struct ETSForecaster {
  static constexpr std::string_view kModelName = "ets";

  double alpha = 0.5;
  double beta = 0.1;
  std::optional<double> gamma;
  std::optional<std::uint64_t> season_length;
  double damping_phi = 1.0;
  std::optional<FittedEtsState> fitted;

  // validate_ets_params with damping_phi 1.
  static CoreResult<ETSForecaster> create(double alpha, double beta, std::optional<double> gamma,
                                          std::optional<std::uint64_t> season_length);

  EtsParams params() const { return {alpha, beta, gamma, damping_phi}; }

  CoreResult<void> fit(const ForecastFrame& frame);
  // Rows are always labelled "ets".
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;

  // One stored component of a fitted series, or nothing when unfitted or the
  // identifier is not a fitted series (compared byte for byte).
  std::optional<std::span<const double>> series_fitted_values(std::string_view series_id) const;
  std::optional<std::span<const double>> series_residuals(std::string_view series_id) const;
  std::optional<std::span<const double>> series_levels(std::string_view series_id) const;
  std::optional<std::span<const double>> series_trends(std::string_view series_id) const;
  std::optional<std::span<const double>> series_seasonals(std::string_view series_id) const;

 private:
  const EtsSeriesState* series_state(std::string_view series_id) const;
};

// One step of an ETS prediction, always labelled "ets".
CoreResult<ForecastPrediction> predict_ets_series_step(const std::string& series_id, const EtsSeriesState& state,
                                                       ForecastFrequency frequency, std::uint64_t h);

}  // namespace venlora::forecasting::local
