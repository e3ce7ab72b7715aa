/*
 * Holds the shared checks that turn unusable frames or season lengths into invalid-input errors
 * naming the model.
 */
#include "forecasting/local/configuration/input_checks.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace venlora::forecasting::local {

CoreResult<void> check_complete_regular_frame(const ForecastFrame& frame, std::string_view model_name) {
  // Stops at the first NaN. An empty frame passes this loop and is judged by its flag alone.
  for (const auto& row : frame.rows())
    if (std::isnan(row.target))
      return invalid_input(fmt::format(
          "{} requires observed finite targets; drop missing target rows or use a model that supports "
          "allow_missing_targets",
          model_name));
  if (frame.metadata().allow_irregular)
    return invalid_input(fmt::format(
        "{} requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history",
        model_name));
  return {};
}

CoreResult<std::uint64_t> seasonal_history_requirement(std::uint64_t season_length, bool seasonal,
                                                       std::string_view model_name) {
  // Without a season the length is ignored, so even a huge value is no error here.
  if (!seasonal) return 2;
  // Halving the limit avoids wrapping in the test: 12 gives 24, while 2^63 is refused.
  if (season_length > std::numeric_limits<std::uint64_t>::max() / 2)
    return invalid_input(fmt::format(
        "{} seasonal history requirement overflowed: twice season_length {} exceeds the unsigned 64-bit range",
        model_name, season_length));
  return 2 * season_length;
}

}  // namespace venlora::forecasting::local
