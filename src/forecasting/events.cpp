#include "forecasting/events.hpp"

namespace venlora::forecasting {

std::vector<std::pair<std::string, std::int32_t>> event_window_offsets(std::span<const PiecewiseLinearEvent> events) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const auto& e : events)
    // 64-bit steps: a window ending at the largest i32 must not wrap.
    for (std::int64_t k = e.lower_window; k <= e.upper_window; ++k) out.emplace_back(e.name, static_cast<std::int32_t>(k));
  return out;
}

}  // namespace venlora::forecasting
