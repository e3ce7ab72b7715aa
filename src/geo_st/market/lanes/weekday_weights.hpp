#pragma once
// How strongly a partner lane moves with a source lane on each weekday: seven
// factors in [0.5, 1.0] from the weekday's correlation and the pair's overall
// one (base, at least 0).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/rows/step_means.hpp"

namespace venlora::geo_st {

struct WeekdayPairs {
  std::vector<double> source;
  std::vector<double> partner;
};

// The two lanes' values at the steps of weekday class w where both are
// observed, in time order.
WeekdayPairs collect_weekday_pairs(const ValueRows& values, const FlagRows& observed,
                                   const std::vector<std::int64_t>& timestamps, std::size_t source,
                                   std::size_t partner, std::uint32_t w);

std::vector<double> weekday_comovement_weights(const ValueRows& values, const FlagRows& observed,
                                               const std::vector<std::int64_t>& timestamps, std::size_t source,
                                               std::size_t partner, double base);

// One lane's values and observed flags over the steps, contiguous.
struct LaneColumn {
  std::span<const double> values;
  std::span<const std::uint8_t> seen;
};

// The same weights from two lanes' columns and each step's weekday class
// (over the shortest of the three).
std::vector<double> weekday_comovement_weights(LaneColumn source, LaneColumn partner,
                                               std::span<const std::uint8_t> weekdays, double base);

}  // namespace venlora::geo_st
