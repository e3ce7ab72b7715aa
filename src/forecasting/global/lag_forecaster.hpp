#pragma once
// VenloraLagForecaster: one boosted regression model trained on the lag
// feature rows of every series of a frame, forecast recursively step by step
// (each forecast is fed back as the latest observation of its series).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/config.hpp"
#include "core/booster/fit.hpp"
#include "forecasting/error.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

// What the regressor learns: the target, its change from the previous
// observation, or its change from the observation one season earlier.
struct LagTargetMode {
  enum class Kind : std::uint8_t { kLevel, kDelta, kSeasonalDelta };
  Kind kind = Kind::kLevel;
  std::uint64_t season_length = 0;  // kSeasonalDelta only

  static constexpr LagTargetMode level() { return {Kind::kLevel, 0}; }
  static constexpr LagTargetMode delta() { return {Kind::kDelta, 0}; }
  static constexpr LagTargetMode seasonal_delta(std::uint64_t s) { return {Kind::kSeasonalDelta, s}; }

  // "level", "delta_from_last" or "seasonal_delta_{s}".
  std::string name() const;
  friend bool operator==(const LagTargetMode&, const LagTargetMode&) = default;
};

// Training weights: uniform, or halving every `half_life` observations back.
struct RecencyWeighting {
  enum class Kind : std::uint8_t { kNone, kExponential };
  Kind kind = Kind::kNone;
  std::uint64_t half_life = 0;  // kExponential only

  static constexpr RecencyWeighting none() { return {Kind::kNone, 0}; }
  static constexpr RecencyWeighting exponential(std::uint64_t h) { return {Kind::kExponential, h}; }

  // "uniform" or "exponential_recency_half_life_{h}".
  std::string name() const;
  friend bool operator==(const RecencyWeighting&, const RecencyWeighting&) = default;
};

using SeriesRows = std::map<std::string, std::vector<ForecastRow>>;

// Covariate values known in advance, by (series id, timestamp).
using KnownFutureCovariates = std::map<std::pair<std::string, Timestamp>, std::map<std::string, double>>;

// The largest step count a forecast may ask for (the timestamp stepping
// refuses more); checked before anything is sized for the horizon.
inline constexpr std::uint64_t kMaxForecastHorizon = 2147483647;
CoreResult<void> check_horizon_size(std::uint64_t horizon);

struct LagFitted {
  core::Model model;
  // The training frame's frequency: future timestamps step with it.
  ForecastFrequency frequency;
  SeriesRows history;
  std::uint64_t training_rows = 0;
};

struct VenloraLagForecaster {
  static constexpr std::string_view kModelName = "venlora_lag";

  LagFeatureBuilder lag;  // the configuration with its column names
  LagTargetMode target_mode;
  RecencyWeighting weighting;
  core::BoosterConfig booster;
  accelerator::BackendSelection backend;
  std::optional<LagFitted> fitted;

  // Checks, in order: a seasonal delta of season 0, a half-life of 0, the
  // backend for the dense operation, then the lag configuration.
  static CoreResult<VenloraLagForecaster> create(LagFeatureConfig lag, core::BoosterConfig booster, LagTargetMode mode,
                                                 RecencyWeighting weighting, std::optional<std::string_view> backend);

  // Replaces the fitted state only when every step succeeded.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  CoreResult<ForecastResult> predict_with_known_future(std::uint64_t horizon,
                                                       const KnownFutureCovariates& known_future) const;
  // All series advance one step at a time, each step scored as one dataset.
  CoreResult<ForecastResult> forecast_recursive(std::uint64_t horizon, const KnownFutureCovariates* known_future) const;
  // Members in byte order of their keys; the fit adds three.
  json::Value metadata_json() const;

 private:
  CoreResult<ForecastResult> predict_checked(std::uint64_t horizon, const KnownFutureCovariates* known_future) const;
};

// The shared form of the model's checks, used by every forecaster that wraps
// a lag model.
inline CoreResult<VenloraLagForecaster> validate_lag_model_config(LagFeatureConfig lag, core::BoosterConfig booster,
                                                                  LagTargetMode mode, RecencyWeighting weighting,
                                                                  std::optional<std::string_view> backend) {
  return VenloraLagForecaster::create(std::move(lag), std::move(booster), mode, weighting, backend);
}

// The per-series engines of the processor path: one series' rows in step order.
CoreResult<std::vector<ForecastPrediction>> forecast_series_recursive(const VenloraLagForecaster& f,
                                                                      const std::string& series_id,
                                                                      const std::vector<ForecastRow>& rows,
                                                                      std::uint64_t horizon);
CoreResult<std::vector<ForecastPrediction>> forecast_series_recursive_with_known_future(
    const VenloraLagForecaster& f, const std::string& series_id, const std::vector<ForecastRow>& rows,
    std::uint64_t horizon, const KnownFutureCovariates& known);

// The two frame checks every global forecaster's fit opens with.
CoreResult<void> check_observed_regular_frame(const ForecastFrame& frame, std::string_view model);

// Exponential recency weights of training rows (series id, timestamp), each
// found in its series' history, normalised to mean 1.
CoreResult<std::vector<double>> exponential_recency_weights(
    const SeriesRows& history, const std::vector<std::pair<const std::string*, Timestamp>>& rows,
    std::uint64_t half_life);

}  // namespace venlora::forecasting
