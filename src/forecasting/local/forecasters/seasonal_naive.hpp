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
  // A state read from an artifact is taken as stored, so a zero season or a
  // history shorter than the season is refused here, naming the series.
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
