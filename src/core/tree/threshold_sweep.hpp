#pragma once
// One pass over the thresholds of an axis column under the absolute and
// quantile losses. Every threshold is scored from order statistics of the
// node's targets (two Fenwick trees over the target ranks, one per child), so
// a threshold costs O(log n) instead of a gather, a sort and two sums. The
// scores carry a proven bound on their distance from the gains that
// `evaluate_split` computes; whenever a bound cannot settle a comparison of the
// keep-better rule, or the candidate is kept, the threshold is evaluated by
// `evaluate_split` itself. The result is therefore the very candidate that
// offering every threshold's evaluation in turn would keep, gain bits included.
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core {

// True when the sweep can stand in for one evaluation per threshold of
// `feature`: the absolute or quantile loss, hard splits, no graph penalty.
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
