#pragma once
// The automatic forecaster's keyword options, already converted from Python
// values, and their assembly into a checked AutoForecastModel.
#include <cstdint>
#include <optional>
#include <string>

#include "forecasting/auto/config.hpp"
#include "forecasting/global/lag_model_options.hpp"

namespace venlora::forecasting {

struct AutoForecastOptions {
  LagModelOptions lag;  // the shared lag-model options
  std::uint64_t season_length = 7;
  std::optional<std::uint64_t> validation_window;
  std::uint64_t validation_origin_count = 2;
  std::string objective = "rmse_wape";
  double baseline_displacement_gain = 0.03;
  double hard_winner_relative_gain = 0.05;
  double min_blend_weight = 0.15;
  double max_blend_weight = 0.85;
  std::uint64_t max_direct_horizon = 28;
  std::optional<std::uint64_t> max_candidate_count;
};

// recursive first; then the shared assembly; the objective; the record;
// AutoForecastModel::create. The backend stays text.
LagOptionResult<AutoForecastModel> auto_forecast_model_from_options(AutoForecastOptions options,
                                                                    const SplitterParser& parse_splitters);

}  // namespace venlora::forecasting
