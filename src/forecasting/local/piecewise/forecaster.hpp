#pragma once
// "piecewise_linear_seasonal": one penalised linear model per series (a trend
// with changepoints, linear, flat or logistic; Fourier seasonalities; events;
// extra regressors), fitted with a squared or Huber loss, predicting points
// and intervals. The record holds a validated configuration and, after a
// successful fit, the fitted state; a copy is deep. Other forecasters build on
// it through create, fit, predict and the explicit-timestamp entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

using TimestampsBySeries = std::map<std::string, std::vector<Timestamp>>;

// Per-call replacements of configuration members; a present member replaces
// the stored one whole (an empty map or list included).
struct PiecewisePredictionOverrides {
  std::optional<FutureRegressorMap> future_regressors;
  std::optional<std::map<std::string, FutureRegressorMap>> future_regressors_by_series;
  std::optional<TrendAdjustmentMap> trend_adjustments;
  std::optional<std::map<std::string, TrendAdjustmentMap>> trend_adjustments_by_series;
  std::optional<std::vector<double>> interval_levels;
  std::optional<std::vector<double>> quantile_levels;
  std::optional<std::uint64_t> uncertainty_samples;
};

struct PiecewiseLinearSeasonalForecaster {
  static constexpr std::string_view kModelName = "piecewise_linear_seasonal";

  PiecewiseLinearSeasonalConfig config;
  std::optional<FittedPiecewiseLinearSeasonalState> fitted;

  // Validates the configuration; an unfitted forecaster.
  static CoreResult<PiecewiseLinearSeasonalForecaster> create(PiecewiseLinearSeasonalConfig config);

  // Installs the overrides when the resulting configuration validates; on
  // failure the configuration stays as it was.
  CoreResult<void> apply_prediction_overrides(PiecewisePredictionOverrides overrides);

  // Drops rows without a target, fills the automatic Fourier orders, fits
  // every series in parallel; replaces configuration and state only on success.
  CoreResult<void> fit(const ForecastFrame& frame);
  // The next `horizon` steps of every fitted series after its anchor.
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  // Every fitted series at its own timestamps (strictly after its last
  // training timestamp, increasing), and no other series.
  CoreResult<ForecastResult> validate_future_timestamps_by_series(TimestampsBySeries timestamps) const;
  CoreResult<std::vector<std::string>> fitted_series_ids() const;
  json::Value metadata_json() const;

  static constexpr std::string_view kArtifactKind = "venlora_piecewise_linear_seasonal";
  static constexpr std::uint32_t kSchemaVersion = 1;
  // The compact artifact text {"kind", "schema_version", "model": {"config",
  // "fitted"}}; refused when a fitted number could not be read back.
  CoreResult<std::string> to_json() const;
  // Parses the artifact, then checks its kind, its version, the configuration
  // and the fitted state prediction relies on.
  static CoreResult<PiecewiseLinearSeasonalForecaster> from_json(std::string_view text);

  // The documents of the forecaster, compact JSON with keys sorted at every
  // level. Samples and components test the horizon before the fit; quantiles
  // the horizon, the levels (given, else the configured ones), then the fit.
  CoreResult<std::string> samples_json(std::uint64_t horizon) const;
  // The same text in consecutive pieces (millions of records are not copied
  // once more to be joined).
  CoreResult<std::vector<std::string>> samples_json_parts(std::uint64_t horizon) const;
  CoreResult<std::string> quantiles_json(std::uint64_t horizon, const std::optional<std::vector<double>>& levels) const;
  CoreResult<std::string> components_json(std::uint64_t horizon) const;
  CoreResult<std::string> history_components_json() const;

 private:
  CoreResult<ForecastResult> predict_at_timestamps(const TimestampsBySeries& timestamps) const;
};

}  // namespace venlora::forecasting::local

namespace venlora::forecasting::local {
// The configuration lists of the metadata.
json::Value changepoint_timestamps_metadata(const std::vector<Timestamp>& timestamps);
json::Value custom_seasonalities_metadata(const std::vector<PiecewiseLinearSeasonality>& seasonalities);
json::Value events_metadata(const std::vector<PiecewiseLinearEvent>& events);
json::Value regressor_modes_metadata(const std::map<std::string, ComponentMode>& modes);
}  // namespace venlora::forecasting::local
