#pragma once
// "auto_kalman": scores every level x trend x observation variance triple of
// three grids on a holdout at the end of each series (mean Gaussian negative
// log-likelihood first, mean squared error second) and refits the winner as a
// "kalman" forecaster on the whole frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/kalman.hpp"

namespace venlora::forecasting::local {

struct AutoKalmanValidationScore {
  double level_process_variance = 0.0;
  double trend_process_variance = 0.0;
  double observation_variance = 0.0;
  double mse = 0.0;
  double negative_log_likelihood = 0.0;

  friend bool operator==(const AutoKalmanValidationScore&, const AutoKalmanValidationScore&) = default;
};

inline const std::vector<double> kDefaultLevelVarianceGrid{0.001, 0.01, 0.05, 0.1};
inline const std::vector<double> kDefaultTrendVarianceGrid{0.0001, 0.001, 0.005, 0.01};
inline const std::vector<double> kDefaultObservationVarianceGrid{0.1, 0.5, 1.0, 2.0};

struct AutoKalmanForecaster {
  static constexpr std::string_view kModelName = "auto_kalman";
  static constexpr std::uint64_t kMinTrainingRows = 2;

  std::optional<std::uint64_t> validation_window;
  std::optional<KalmanVariances> selected_params;
  std::vector<double> level_process_variance_grid;
  std::vector<double> trend_process_variance_grid;
  std::vector<double> observation_variance_grid;
  std::vector<AutoKalmanValidationScore> validation_scores;
  std::optional<KalmanForecaster> selected_model;

  CoreResult<void> fit(const ForecastFrame& frame);
  // The fit is tested before the horizon.
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

// Grids in the order level, trend, observation (empty, then a value that is
// not finite and positive), then a window of 0. Duplicates are kept.
CoreResult<AutoKalmanForecaster> build_auto_kalman_config(std::vector<double> level_grid,
                                                          std::vector<double> trend_grid,
                                                          std::vector<double> observation_grid,
                                                          std::optional<std::uint64_t> validation_window);
AutoKalmanForecaster default_auto_kalman_config();

// The first score, replaced only by a later one smaller in (nll, mse, level,
// trend, observation); so a complete tie keeps the earlier in grid order.
const AutoKalmanValidationScore& select_best_kalman_candidate(std::span<const AutoKalmanValidationScore> scores);

}  // namespace venlora::forecasting::local
