#pragma once
// The start of an automatic fit: the frame checks, the validation window and
// origin count, the rolling origins and the plan (the configuration with the
// resolved window and the lag features every candidate is built from).
#include <cstdint>
#include <span>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/auto/config.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting {

// Training rows every series keeps before its earliest holdout.
inline constexpr std::uint64_t kAutoMinimumTrainingRows = 4;
// The derived validation window is at most this long.
inline constexpr std::uint64_t kAutoMaximumDefaultWindow = 8;

struct RollingValidationOrigin {
  ForecastFrame training;            // every series before its holdout
  std::vector<ForecastRow> holdout;  // window rows of every series, series in byte order
};

struct AutoForecastPreparation {
  std::uint64_t validation_window = 0;
  std::vector<RollingValidationOrigin> origins;  // earliest first
  bool nonnegative_output = false;
  AutoForecastConfig plan;
};

// Checks, window, origin count, nonnegative flag, origins and plan, in order.
CoreResult<AutoForecastPreparation> prepare_auto_forecast(const AutoForecastConfig& config, const ForecastFrame& frame);

// The configuration with the window set and its lag features restricted to
// what the first origin's shortest series allows, with the multiples of the
// season length that fit added.
AutoForecastConfig build_auto_forecast_plan(const AutoForecastConfig& config, std::span<const ForecastRow> first_training,
                                            std::uint64_t window);

}  // namespace venlora::forecasting
