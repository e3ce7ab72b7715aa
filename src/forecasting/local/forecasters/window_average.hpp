/*
 * Declares a forecaster used in the order create, fit, predict, with failures returned as
 * CoreResult; predict and metadata_json are const and leave the forecaster unchanged.
 */
#pragma once
// "window_average": every step forecasts the mean of the last window_size
// observed targets.
#include <cstdint>
#include <optional>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct WindowAverageForecaster {
  static constexpr std::string_view kModelName = "window_average";

  std::uint64_t window_size = 1;
  // Empty in a newly declared forecaster, which has no observed targets to average yet.
  std::optional<FittedLocalState> fitted;

  static CoreResult<WindowAverageForecaster> create(std::uint64_t window_size);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
