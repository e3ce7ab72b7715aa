#pragma once
// The recursive baseline the rectified forecaster's corrections learn from:
// the last V rows of every series are held out, a prefix model is trained on
// the rows before them, and from every origin near the window it forecasts up
// to H steps recursively.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/booster/config.hpp"
#include "forecasting/error.hpp"
#include "forecasting/direct/horizon_training.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting {

struct RectifiedBaseline {
  std::vector<BaseForecastList> lists;  // list h - 1 belongs to horizon h
  std::uint64_t validation_window = 0;
};

// base = 1 below 5 rows, else min(shortest / 5, 28); V = min(max(H, base),
// shortest - required).
std::uint64_t rectified_validation_window(std::uint64_t shortest, std::uint64_t required, std::uint64_t horizon);

CoreResult<RectifiedBaseline> compute_rectified_holdout_baseline(const ForecastFrame& frame,
                                                                 const LagFeatureBuilder& lag,
                                                                 const core::BoosterConfig& booster, std::uint64_t horizon,
                                                                 std::string_view selected);

}  // namespace venlora::forecasting
