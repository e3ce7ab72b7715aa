#pragma once
// The split search of one node across the configured splitters.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/data/matrix.hpp"
#include "core/tree/axis_candidates.hpp"
#include "core/tree/config.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "core/tree/histogram/row_partition.hpp"

namespace venlora::core {

struct ObliqueCarry;
struct NodeOrder;

// A node's oblique lists on their way down the tree: its parent's, which the
// node's lists are filtered from, and where the node leaves its own for its
// children. Both optional; lists handed down need the children to keep the
// node's weights.
struct ObliqueHandOff {
  const ObliqueCarry* from_parent = nullptr;
  std::shared_ptr<const ObliqueCarry>* for_children = nullptr;
};

// `unit_weights`: every weight of the node's rows is exactly 1 (the searches
// may then leave the weights out of what they gather). `order`, when given,
// holds the node's rows in every feature's order for the exact axis scan.
std::optional<SplitCandidate> find_best_split(const TreeConfig& config, const Dataset& dataset,
                                              std::span<const double> targets, std::span<const double> weights,
                                              std::span<const std::uint64_t> rows, const SplitSearchContext& context,
                                              const Histogram* node_histogram, bool children_may_split,
                                              std::span<double> row_predictions,
                                              std::span<const std::uint64_t> path_features,
                                              bool unit_weights = false, ObliqueHandOff oblique = {},
                                              const NodeOrder* order = nullptr);

void search_axis_splits(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                        std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                        const SplitSearchContext& context, std::span<const std::uint64_t> path_features,
                        std::optional<SplitCandidate>& best, const NodeOrder* order = nullptr);

void search_axis_splits_full(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                             std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                             const SplitSearchContext& context, std::span<const std::uint64_t> path_features,
                             std::optional<SplitCandidate>& best);

// Turns the histogram pass's best proposal into the node's candidate when it
// beats the current best; writes leaf values directly when row_predictions is given.
void materialize_histogram_split(std::optional<HistogramSplitCandidate>& proposal, const SplitSearchContext& context,
                                 std::uint32_t bins, std::span<const std::uint64_t> rows,
                                 std::span<const double> targets, std::span<const double> weights,
                                 const Histogram* parent_histogram, double constant_lambda_l2,
                                 std::uint64_t min_samples_leaf, bool children_may_split,
                                 std::span<double> row_predictions, std::optional<SplitCandidate>& best);

// True when every candidate of the configuration comes from the shared
// histogram pass, whose partition can reorder a node's range of the tree's
// row buffer in place of building row lists.
bool histogram_splits_in_place(const TreeConfig& config, const SplitSearchContext& context);

// find_best_split for such a configuration, on a node's range of the tree's
// row buffer: a candidate that is not two finished leaves has written the
// children's rows into the twin range (partition_rows_in_place) and carries
// the left side's size in `left_size`; the node's own rows stay as they were.
template <class Id>
std::optional<SplitCandidate> find_best_split_in_place(const TreeConfig& config, std::span<const double> targets,
                                                       std::span<const double> weights, RowRange<Id> rows,
                                                       const SplitSearchContext& context,
                                                       const Histogram* node_histogram, bool children_may_split,
                                                       std::span<double> row_predictions,
                                                       std::span<const std::uint64_t> path_features);

}  // namespace venlora::core
