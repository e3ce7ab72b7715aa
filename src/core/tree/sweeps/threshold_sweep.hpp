#pragma once
// One pass over the thresholds of an axis column under the absolute, quantile
// and Huber losses. Every threshold is scored from order statistics of the
// node's targets (Fenwick trees over the target ranks, one per child), so a
// threshold costs O(log n) instead of a gather, a sort and two sums. A score
// carries a proven bound on its distance from the gain `evaluate_split`
// computes; when the bound cannot settle a comparison of the keep-better rule,
// the gain is computed exactly (one pass in row order, the node loss's own
// arithmetic). Nodes whose targets take two values under one weight (quantile
// fits without sample weights) get every exact gain from counts. The result is
// the very candidate that offering every threshold's evaluation in turn keeps,
// gain bits included.
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core {

// True when the sweep can stand in for one evaluation per threshold of
// `feature`: any loss but a degenerate quantile or Huber one, hard splits, no
// graph penalty. The squared losses take their own sweep (squared_sweep.hpp).
bool threshold_sweep_applies(const TreeConfig& config, std::uint64_t feature);

// `order`: the node's rows with a finite value of `feature`, ascending by value,
// and `order_values` their values; the node's other rows go left at every
// threshold. `thresholds` in offer order.
// The outer optional is empty when the node's targets or weights rule the sweep
// out (non-finite or negative values); the caller then evaluates each threshold.
std::optional<std::optional<SplitCandidate>> sweep_axis_thresholds(
    const TreeConfig& config, const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    std::uint64_t feature, std::span<const double> thresholds, double parent_loss);

}  // namespace venlora::core
