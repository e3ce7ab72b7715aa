/*
 * Carries the inputs and outcome of a search over two variance grids in one object. The two grid
 * vectors and the optional window are what a search starts from, while the scores, the selected
 * pair and the selected model hold what it found. The optionals start out empty, so a new object
 * has no model to forecast with until fit has run.
 */
#pragma once
// "auto_local_level_kalman": the level x observation variance search of the
// local-level model, refitting the winner as a "local_level_kalman" forecaster.
// Its grid messages share the "auto_kalman" wording.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/auto_kalman.hpp"
#include "forecasting/local/forecasters/local_level_kalman.hpp"

namespace venlora::forecasting::local {

struct AutoLocalLevelKalmanValidationScore {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  double negative_log_likelihood = 0.0;

  // Compares the doubles exactly, with no tolerance, so a score containing NaN is not even equal
  // to itself.
  friend bool operator==(const AutoLocalLevelKalmanValidationScore&,
                         const AutoLocalLevelKalmanValidationScore&) = default;
};

struct LocalLevelVariances {
  double level_process_variance = 0.0;
  double observation_variance = 0.0;
};

struct AutoLocalLevelKalmanForecaster {
  static constexpr std::string_view kModelName = "auto_local_level_kalman";
  static constexpr std::uint64_t kMinTrainingRows = 1;

  std::optional<std::uint64_t> validation_window;
  std::optional<LocalLevelVariances> selected_params;
  // Both grids are empty by default, so a plainly constructed forecaster has no candidates.
  std::vector<double> level_process_variance_grid;
  std::vector<double> observation_variance_grid;
  std::vector<AutoLocalLevelKalmanValidationScore> validation_scores;
  std::optional<LocalLevelKalmanForecaster> selected_model;

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

CoreResult<AutoLocalLevelKalmanForecaster> build_auto_local_level_kalman_config(
    std::vector<double> level_grid, std::vector<double> observation_grid,
    std::optional<std::uint64_t> validation_window);
AutoLocalLevelKalmanForecaster default_auto_local_level_kalman_config();

// The span owns nothing and a reference comes back, so keep the scored storage alive and unchanged
// while using the result.
const AutoLocalLevelKalmanValidationScore& select_best_local_level_kalman_candidate(
    std::span<const AutoLocalLevelKalmanValidationScore> scores);

}  // namespace venlora::forecasting::local
