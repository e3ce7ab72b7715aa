#pragma once
// The automatic forecaster's settings, its fitted state and its checked
// construction. The fit validates a roster of candidate experts on rolling
// origins, weighs them by the gating rules (globally, per horizon and per
// series) and keeps the weighted candidates refitted on the whole frame.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/booster/config.hpp"
#include "forecasting/error.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/gating/weights.hpp"
#include "forecasting/global/lag_forecaster.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/objective.hpp"

namespace venlora::forecasting {

struct AutoForecastConfig {
  LagFeatureConfig lag;
  core::BoosterConfig booster;
  std::uint64_t season_length = 7;
  std::optional<std::uint64_t> validation_window;
  std::uint64_t validation_origin_count = 2;
  ForecastObjective objective{ForecastObjective::Kind::kRmseWape};
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  std::optional<std::uint64_t> max_candidate_count;
  bool recursive = true;
  bool trend_features = true;
  LagTargetMode target_mode = LagTargetMode::level();
  // Kept as text: the candidates resolve it when they are built.
  std::string backend = "cpu";
};

// One weighted candidate, refitted on the whole frame; `name` is the
// candidate name (several candidates report the model name venlora_lag).
struct AutoForecastMember {
  std::string name;
  ForecastExpert expert;
};

struct AutoForecastFit {
  std::vector<AutoForecastMember> members;  // byte order of their names
  LagFeatureConfig effective_lag_config;
  std::vector<gating::ValidationScore> validation_scores;  // roster order of the candidates
  gating::WeightMap weights;
  std::map<std::uint64_t, gating::WeightMap> horizon_weights;  // horizons 1 ... validation_window
  std::map<std::string, gating::WeightMap> series_weights;     // empty when not computed
  std::uint64_t validation_window = 0;
  std::uint64_t validation_origin_count = 0;
  json::Value member_metadata;  // name -> the member's metadata
  bool nonnegative_output = false;
};

struct AutoForecastModel {
  static constexpr std::string_view kModelName = "venlora_auto_forecast";
  // Each series needs this many validation points before it gets weights of its own.
  static constexpr std::uint64_t kSeriesWeightMinValidationPoints = 4;

  AutoForecastConfig config;
  std::optional<AutoForecastFit> fitted;

  // The eight checks of the settings, in order; nothing is fitted.
  static CoreResult<AutoForecastModel> create(AutoForecastConfig config);

  // A copy of the configuration without the fitted state.
  AutoForecastModel clone_unfitted() const { return AutoForecastModel{config, std::nullopt}; }

  // Builds the whole fitted state aside and stores it only on success.
  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting
