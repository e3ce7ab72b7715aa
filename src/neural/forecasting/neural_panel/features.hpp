#pragma once
// Future features: the seasonal phases, a feature's value at a fitted row or
// at a forecast step, and the training design (features, tails, windows).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forecasting/schema.hpp"
#include "neural/forecasting/neural_panel/state.hpp"

namespace venlora::neural::panel {

using CovariateRow = std::map<std::string, double>;

// (phase in hours, period in hours) of a basis at a date and second of day.
std::pair<double, double> phase_hours(const SeasonalityBasis& basis, std::int32_t days_since_epoch,
                                      const datetime::DateTime& t);

// The feature at a forecast step: the known-future row first, then the
// series' static covariates.
NeuralResult<double> value_at(const FutureFeatureSpec& spec, const forecasting::Timestamp& t,
                              const CovariateRow* known_row, const CovariateRow* static_row,
                              const std::map<std::string, std::optional<std::string>>& conditions);
// The feature at a fitted row: the row's own covariates are the known ones.
NeuralResult<double> training_value(const FutureFeatureSpec& spec, const forecasting::ForecastRow& row,
                                    const NeuralPanelConfig& config);

// The model's future features in their fixed order.
std::vector<FutureFeatureSpec> build_future_feature_specs(const NeuralPanelConfig& config);

struct NeuralPanelWindow {
  std::string series_id;
  std::uint64_t start = 0;            // row of the first lag in its series
  std::uint64_t index_in_series = 0;  // 0 for the series' oldest window
  std::uint64_t series_windows = 0;   // windows of its series
  std::vector<double> inputs;         // n_lags raw targets
  std::vector<double> targets;        // n_forecasts raw targets
  std::size_t series_index = 0;       // into the design's row features
  std::map<std::string, std::vector<double>> lagged_windows;
};

struct NeuralPanelDesign {
  std::vector<NeuralPanelWindow> windows;
  std::vector<std::string> feature_names;
  std::vector<FutureFeatureSpec> future_feature_specs;
  std::vector<std::string> series_ids;
  std::map<std::string, std::vector<double>> raw_target_tails;
  // Per series (in series order), per row: the value of every feature.
  std::vector<std::vector<std::vector<double>>> row_features;

  const std::vector<double>& features_at(const NeuralPanelWindow& w, std::uint64_t offset) const {
    return row_features[w.series_index][w.start + offset];
  }
};

// Validates a copy of the configuration, then builds the design.
NeuralResult<NeuralPanelDesign> build_neural_panel_design(const forecasting::ForecastFrame& frame,
                                                          const NeuralPanelConfig& config);

}  // namespace venlora::neural::panel
