#pragma once
// "spatial_piecewise_kriging": one piecewise-linear seasonal model per series,
// with the series' fixed points bringing in the others by ordinary kriging:
// spatial covariates interpolated across the series at every timestamp
// (kriged_regressors), each forecast corrected by the kriged final residuals
// of the other series (residual_kriging), or both (hybrid).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "forecasting/error.hpp"
#include "forecasting/local/kriging/series_steps.hpp"
#include "forecasting/local/kriging/spatial_piecewise_steps.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/predict.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

enum class SpatialPiecewiseKrigingMode : std::uint8_t { KrigedRegressors = 0, ResidualKriging = 1, Hybrid = 2 };

// "kriged_regressors", "residual_kriging", "hybrid".
std::string_view mode_name(SpatialPiecewiseKrigingMode mode);
// The names above and the short forms "regressors" and "residual", matched
// on an already normalised text.
std::optional<SpatialPiecewiseKrigingMode> spatial_piecewise_mode_from_name(std::string_view normalized);

struct SpatialPiecewiseKrigingSettings {
  PiecewiseLinearSeasonalConfig piecewise_config = PiecewiseLinearSeasonalConfig::record_default();
  geostats::kriging::KrigingConfig kriging_config;
  std::vector<std::string> spatial_regressors;
  SeriesCoordinates coordinates;
  double residual_shrinkage = 1.0;
  bool allow_neighbor_fallback = false;
  SpatialPiecewiseKrigingMode mode = SpatialPiecewiseKrigingMode::ResidualKriging;
};

struct SpatialPiecewiseFittedState {
  PiecewiseLinearSeasonalForecaster forecaster;
  ForecastFrame frame;  // the working frame the base model was fitted on
  std::vector<std::string> series_ids;  // ascending
  json::Value diagnostics;              // "cutoffs", "residual_rmse", "runtime_seconds"
  std::map<std::string, double> residual_levels;
  std::map<std::string, Timestamp> cutoffs;
};

// The kriged final residual of one series from all the others.
struct ResidualKrigingCorrection {
  geostats::kriging::KrigingPrediction prediction;  // neighbor_indices into series_ids
  bool neighbor_fallback = false;
};

struct SpatialPiecewiseKrigingForecaster {
  static constexpr std::string_view kModelName = kSpatialPiecewiseModelName;

  SpatialPiecewiseKrigingSettings settings;
  std::optional<SpatialPiecewiseFittedState> fitted;
  accelerator::BackendSelection backend;

  // Checks the settings in a fixed order and resolves the backend for
  // pairwise distances; nothing is built on failure.
  static CoreResult<SpatialPiecewiseKrigingForecaster> create(SpatialPiecewiseKrigingSettings settings,
                                                              std::string_view backend);

  // Fitted state replaced only when the whole fit succeeds.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;

  // The configuration the base model is fitted with: in the kriged modes the
  // spatial regressors appended to extra_regressors (each once).
  PiecewiseLinearSeasonalConfig working_config() const;

 private:
  CoreResult<ForecastFrame> krige_spatial_regressors(const ForecastFrame& frame) const;
  CoreResult<std::map<std::string, ResidualKrigingCorrection>> residual_kriging_corrections() const;
};

}  // namespace venlora::forecasting::local
