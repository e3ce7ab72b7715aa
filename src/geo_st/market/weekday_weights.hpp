#pragma once
// How strongly a partner lane moves with a source lane on each weekday: seven
// factors in [0.5, 1.0] from the weekday's correlation and the pair's overall
// one (base, at least 0).
#include <array>
#include <cstdint>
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

}  // namespace venlora::geo_st
