#pragma once
// "seasonal_window_average": each phase of the season forecasts the mean of
// that phase over the last window_count complete seasons.
#include <cstdint>
#include <optional>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct SeasonalWindowAverageForecaster {
  static constexpr std::string_view kModelName = "seasonal_window_average";

  std::uint64_t season_length = 1;
  std::uint64_t window_count = 1;
  std::optional<FittedLocalState> fitted;

  // season_length first, then window_count.
  static CoreResult<SeasonalWindowAverageForecaster> create(std::uint64_t season_length, std::uint64_t window_count);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
