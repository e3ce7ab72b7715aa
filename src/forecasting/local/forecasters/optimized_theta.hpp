#pragma once
// "optimized_theta": scores every (theta, alpha) pair of two grids by its mean
// squared error on a common holdout at the end of every series and refits the
// best pair on the whole history.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/forecasters/theta.hpp"

namespace venlora::forecasting::local {

struct ThetaCandidateScore {
  double theta = 0.0;
  double alpha = 0.0;
  double mse = 0.0;

  friend bool operator==(const ThetaCandidateScore&, const ThetaCandidateScore&) = default;
};

inline const std::vector<double> kDefaultThetaGrid = {1.0, 1.5, 2.0, 2.5, 3.0};
inline const std::vector<double> kDefaultThetaAlphaGrid = {0.1, 0.2, 0.4, 0.6, 0.8};

struct OptimizedThetaForecaster {
  static constexpr std::string_view kModelName = "optimized_theta";

  std::optional<double> selected_theta;
  std::optional<double> selected_alpha;
  std::optional<std::uint64_t> validation_window;
  std::vector<double> theta_grid;
  std::vector<double> alpha_grid;
  std::vector<ThetaCandidateScore> validation_scores;
  std::optional<ThetaForecaster> selected_model;
  std::optional<ThetaSeasonality> seasonality;

  // Empty grids first (theta, alpha), then every theta, then every alpha.
  static CoreResult<OptimizedThetaForecaster> create(std::vector<double> theta_grid, std::vector<double> alpha_grid,
                                                     std::optional<ThetaSeasonality> seasonality);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
