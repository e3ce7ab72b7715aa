#pragma once
// The automatic forecaster's settings and its checked construction. The
// fitted state arrives with the automatic forecaster's fit.
#include <cstdint>
#include <optional>
#include <string>

#include "core/booster/config.hpp"
#include "core/error.hpp"
#include "core/forecasting/global/lag_forecaster.hpp"
#include "core/forecasting/lag_features/validation.hpp"
#include "core/forecasting/objective.hpp"

namespace venlora::core::forecasting {

struct AutoForecastConfig {
  LagFeatureConfig lag;
  BoosterConfig booster;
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

struct AutoForecastModel {
  static constexpr std::string_view kModelName = "venlora_auto_forecast";

  AutoForecastConfig config;

  // The eight checks of the settings, in order; nothing is fitted.
  static CoreResult<AutoForecastModel> create(AutoForecastConfig config);
};

}  // namespace venlora::core::forecasting
