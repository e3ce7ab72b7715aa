#pragma once
// The frame checks that open the fit of every local forecaster that needs
// complete, regular histories, and the overflow-checked history requirements.
#include <cstdint>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

// A NaN target first, then the allow_irregular flag alone (whatever the
// timestamps), each message naming the model.
CoreResult<void> check_complete_regular_frame(const ForecastFrame& frame, std::string_view model_name);

// 2 without a season, 2 m with one; the doubling may not overflow.
CoreResult<std::uint64_t> seasonal_history_requirement(std::uint64_t season_length, bool seasonal,
                                                       std::string_view model_name);

}  // namespace venlora::forecasting::local
