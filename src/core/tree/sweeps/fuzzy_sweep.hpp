#pragma once
// One pass over the thresholds of an axis column when splits are soft and the
// loss is squared. A row at least the bandwidth away from a threshold routes
// hard, so the hard rows' share of each child's sums comes from running sums
// in value order (forward for the left child, backward for the right, so each
// sum's rounding stays relative to its own child); the rows inside the band,
// a window of that order, are summed directly with their kernel weights. A
// score carries a proven bound on its distance from the gain `evaluate_split`
// computes; when the bound cannot settle a comparison of the keep-better rule,
// the gain is computed exactly (one pass in row order, the node loss's own
// arithmetic). The result is the very candidate that offering every
// threshold's evaluation in turn keeps: split, gain bits, rows and weights.
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core {

// True when the sweep can stand in for one evaluation per threshold: soft
// splits (fuzzy with a positive bandwidth), a squared loss, no graph penalty.
// Monotone constraints never apply to a soft split.
bool fuzzy_sweep_applies(const TreeConfig& config);

// `order`: the node's rows with a finite value of `feature`, ascending by
// value, and `order_values` their values; the node's other rows go left at
// every threshold. `thresholds` in offer order.
// The outer optional is empty when the node rules the sweep out (targets or
// weights it cannot bound, a NaN threshold); the caller then evaluates each
// threshold.
std::optional<std::optional<SplitCandidate>> sweep_fuzzy_axis_thresholds(
    const TreeConfig& config, const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    std::uint64_t feature, std::span<const double> thresholds, double parent_loss);

}  // namespace venlora::core
