#pragma once
// The accuracy objectives by which forecasters choose and correct models.
#include <cstdint>
#include <string_view>

#include "forecasting/error.hpp"

namespace venlora::forecasting {

struct ForecastObjective {
  enum class Kind : std::uint8_t { kRmse, kWape, kRmseWape };
  Kind kind = Kind::kRmseWape;

  // "rmse", "wape", and "rmse_wape" with its spellings "rmse+wape" and
  // "rmse-wape"; exact match.
  static CoreResult<ForecastObjective> parse(std::string_view text);
  std::string_view name() const;

  friend bool operator==(const ForecastObjective&, const ForecastObjective&) = default;
};

}  // namespace venlora::forecasting
