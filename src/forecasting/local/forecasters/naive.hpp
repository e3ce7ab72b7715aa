#pragma once
// "naive": every step repeats the last observed target. Rows with a missing
// target are dropped before fitting, but each series steps forward from its
// last input row.
#include <cstdint>
#include <optional>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

struct NaiveForecaster {
  static constexpr std::string_view kModelName = "naive";

  std::optional<FittedLocalState> fitted;

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const;
  // What predict refuses of the fitted state alone, whatever the horizon.
  CoreResult<void> check_stored_state() const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
