#pragma once
// Dated events of the piecewise-linear seasonal model and the day offsets
// their windows cover.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/datetime.hpp"

namespace venlora::forecasting {

struct PiecewiseLinearEvent {
  std::string name;
  datetime::DateTime timestamp;
  std::int32_t lower_window = 0;  // day offsets around the timestamp, both included
  std::int32_t upper_window = 0;
};

// (name, k) for k = lower_window ... upper_window of every event in list
// order; an event whose upper window is below its lower one gives none.
std::vector<std::pair<std::string, std::int32_t>> event_window_offsets(std::span<const PiecewiseLinearEvent> events);

}  // namespace venlora::forecasting
