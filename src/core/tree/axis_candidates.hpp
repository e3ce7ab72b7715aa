#pragma once
// Axis split candidates: histogram scans, the exact presorted scan and the two
// full-evaluation paths.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "support/function_ref.hpp"

namespace venlora::core {

struct HistogramSplitCandidate {
  Split split;
  double gain = 0.0;
  std::uint32_t bin = 0;
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
  BinStats left;
  BinStats right;
};

struct SortedAxisProposal {
  Split split;
  double gain = 0.0;
  std::uint64_t feature = 0;
  std::uint64_t split_position = 0;
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
};

std::optional<HistogramSplitCandidate> scan_histogram_feature(std::uint64_t feature, std::uint32_t bins,
                                                              std::span<const BinStats> histogram,
                                                              const std::optional<BinStats>& totals, double parent_sse,
                                                              const SplitSearchContext& context,
                                                              const TreeConfig& config);

void histogram_all_features(const SplitSearchContext& context, std::uint32_t bins, std::span<const BinStats> histogram,
                            double parent_sse, std::span<const std::uint64_t> path_features,
                            const std::optional<SplitCandidate>& best,
                            std::optional<HistogramSplitCandidate>& pass_best, const TreeConfig& config);

// The node's rows in a feature's presorted order. With a mask, the per-fit order
// is filtered through it; without one (nodes much smaller than the dataset) the
// rows are sorted by (value, row), which yields the same sequence.
template <class Fn>
void visit_in_feature_order(const Dataset& dataset, const SplitSearchContext& context, std::uint64_t feature,
                            std::span<const std::uint64_t> rows, std::span<const std::uint8_t> mask,
                            std::vector<std::uint64_t>& scratch, Fn&& fn);

// Empty when the node is small enough to sort its rows per feature instead.
std::vector<std::uint8_t> node_row_mask(const Dataset& dataset, std::span<const std::uint64_t> rows);

std::optional<SortedAxisProposal> scan_sorted_axis_feature(const TreeConfig& config, const Dataset& dataset,
                                                           std::span<const double> targets,
                                                           std::span<const double> weights, std::uint64_t feature,
                                                           double parent_sse, const SplitSearchContext& context,
                                                           std::span<const std::uint64_t> rows,
                                                           std::span<const std::uint8_t> mask);

// scan_sorted_axis_feature for each of `features` over the node's rows with a
// finite value, already in the feature's presorted order (`order_of`), with
// every row's value of the feature at hand (`column_of`): its result in
// out[feature]. Lists of one length are walked several at a time.
void scan_sorted_axis_lists(const TreeConfig& config, std::span<const double> targets,
                            std::span<const double> weights, double parent_sse,
                            std::span<const std::uint64_t> features,
                            FunctionRef<std::span<const std::uint32_t>(std::uint64_t)> order_of,
                            FunctionRef<std::span<const double>(std::uint64_t)> column_of,
                            std::span<std::optional<SortedAxisProposal>> out);

std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_midpoints(
    const TreeConfig& config, const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint8_t> mask, double parent_sse,
    std::span<const std::uint64_t> path_features, const SplitSearchContext& context, std::uint64_t feature);

std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_bin_thresholds(
    const TreeConfig& config, const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, double parent_sse, std::span<const std::uint64_t> path_features,
    const SplitSearchContext& context, std::uint64_t feature, std::uint32_t bins);

// Offers `thresholds` of column `feature` in turn to the column's best, as
// `evaluate_split` scores them; `order` holds the node's rows with a finite
// value of the column, ascending by value, and `order_values` their values.
// Where a sweep applies (`fuzzy_sweep_applies` for soft splits under the
// squared losses, else `threshold_sweep_applies`), one pass over running sums
// or order statistics stands in for them (same result).
std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_thresholds(
    const TreeConfig& config, const Dataset& dataset, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    double parent_loss, std::uint64_t feature, std::span<const double> thresholds);

std::vector<std::uint64_t> rows_in_feature_order(const Dataset& dataset, std::uint64_t feature,
                                                 std::span<const std::uint64_t> rows);

template <class Fn>
void visit_in_feature_order(const Dataset& dataset, const SplitSearchContext& context, std::uint64_t feature,
                            std::span<const std::uint64_t> rows, std::span<const std::uint8_t> mask,
                            std::vector<std::uint64_t>& scratch, Fn&& fn) {
  // The first visit fills `scratch` with the order, so later visits of the same
  // feature walk only the node's rows.
  if (scratch.empty()) {
    if (!mask.empty()) {
      scratch.reserve(rows.size());
      for (std::uint64_t r : *context.presorted_rows[feature])
        if (mask[r]) scratch.push_back(r);
    } else {
      scratch = rows_in_feature_order(dataset, feature, rows);
    }
  }
  for (std::uint64_t r : scratch) fn(r);
}

}  // namespace venlora::core
