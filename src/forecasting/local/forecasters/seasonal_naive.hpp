#pragma once
// "seasonal_naive": step h repeats the target one season before, so a
// forecast replays the last complete season.
#include <cstdint>
#include <optional>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct SeasonalNaiveForecaster {
  static constexpr std::string_view kModelName = "seasonal_naive";

  std::uint64_t season_length = 1;
  std::optional<FittedLocalState> fitted;

  // season_length 0 is refused.
  static CoreResult<SeasonalNaiveForecaster> create(std::uint64_t season_length);

  CoreResult<void> fit(const ForecastFrame& frame);
  // A zero season or a history shorter than the season is refused here,
  // naming the series; the artifact reader refuses the same of a stored state
  // through check_stored_state, with the same words.
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  // What predict refuses of the fitted state alone, whatever the horizon.
  CoreResult<void> check_stored_state() const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
