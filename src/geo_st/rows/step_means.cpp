/*
 * Averages rows of values either across the lanes of one step or, lane by lane, down the steps of
 * one weekday class. The functions share no state and cut their inputs to the shortest list, so
 * surplus steps are ignored. An empty selection is reported as absent per step but as 0.0 per
 * lane, which a caller can't tell from a true zero mean.
 */
#include "geo_st/rows/step_means.hpp"

#include <algorithm>

#include "support/result.hpp"

namespace venlora::geo_st {

std::vector<std::optional<double>> observed_step_means(const ValueRows& rows, const FlagRows& masks) {
  const std::size_t steps = std::min(rows.size(), masks.size());
  std::vector<std::optional<double>> out(steps);
  for (std::size_t t = 0; t < steps; ++t) {
    const auto& row = rows[t];
    const auto& mask = masks[t];
    VL_ASSERT(mask.size() >= row.size(), "mask row shorter than its value row");
    // Negative zero is the exact additive identity: a row of only -0.0 keeps its sign, where a
    // start from +0.0 would lose it.
    double sum = -0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < row.size(); ++k)
      if (mask[k]) {
        sum += row[k];
        ++n;
      }
    // For values 2, 4, 9 with mask true, false, true this gives 11 / 2 = 5.5.
    if (n > 0) out[t] = sum / static_cast<double>(n);
  }
  return out;
}

std::vector<double> weekday_lane_means(const ValueRows& rows, const std::vector<std::int64_t>& timestamps,
                                       std::uint32_t w, std::size_t lane_begin, std::size_t lane_end) {
  const std::size_t steps = std::min(rows.size(), timestamps.size());
  // Requires lane_begin <= lane_end, since the unsigned difference sizes the result.
  std::vector<double> out(lane_end - lane_begin);
  for (std::size_t k = lane_begin; k < lane_end; ++k) {
    double sum = -0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < steps; ++t)
      if (weekday_class(timestamps[t]) == w) {
        sum += rows[t].at(k);
        ++n;
      }
    out[k - lane_begin] = n > 0 ? sum / static_cast<double>(n) : 0.0;
  }
  return out;
}

std::vector<double> observed_weekday_lane_means(const ValueRows& rows, const FlagRows& masks,
                                                const std::vector<std::int64_t>& timestamps, std::uint32_t w,
                                                std::size_t lane_begin, std::size_t lane_end) {
  const std::size_t steps = std::min({rows.size(), masks.size(), timestamps.size()});
  std::vector<double> out(lane_end - lane_begin);
  for (std::size_t k = lane_begin; k < lane_end; ++k) {
    double sum = -0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < steps; ++t) {
      // Both lookups come before the weekday test, so a row too short for lane k throws at
      // whichever step it occurs, not just on class w.
      const bool observed = masks[t].at(k);
      const double v = rows[t].at(k);
      if (observed && weekday_class(timestamps[t]) == w) {
        sum += v;
        ++n;
      }
    }
    out[k - lane_begin] = n > 0 ? sum / static_cast<double>(n) : 0.0;
  }
  return out;
}

}  // namespace venlora::geo_st
