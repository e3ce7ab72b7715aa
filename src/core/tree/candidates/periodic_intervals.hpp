#pragma once
// The choice among the intervals of a periodic column's value groups under the
// squared error, from running sums over the circular order of the groups.
#include <cstdint>
#include <optional>
#include <span>

#include "core/tree/config.hpp"

namespace venlora::core {

// One value group of a node: its value (reduced into the cycle) and the sums
// of its rows. Groups come ascending, their values more than 1e-12 apart.
struct PeriodicGroup {
  double value = 0.0;
  BinStats stats;
};

struct PeriodicChoice {
  double start = 0.0, end = 0.0;
  double gain = 0.0;
  BinStats left;  // the sums of the groups inside, as summed afresh in group order
};

// The interval that offering every ordered pair of `bounds` (start outer, end
// inner, pairs closer than 1e-12 skipped) in turn under the keep-better rule
// keeps, each scored parent - SSE(left) - SSE(right) with the left sums of the
// groups inside added in group order: that gain to the bit. Empty when no pair
// leaves `min_leaf` rows on each side, or when the run is asked to stop.
std::optional<PeriodicChoice> choose_periodic_interval(std::span<const PeriodicGroup> groups,
                                                       std::span<const double> bounds, double period,
                                                       const BinStats& totals, double parent, std::uint64_t min_leaf);

}  // namespace venlora::core
