#pragma once
// The tree builder: grows one regression tree on per-row targets and weights.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/histogram/histogram.hpp"

namespace venlora::core {

// Where a tree keeps its nodes' rows: lists owned by each node, or ranges of
// one row buffer per tree with 32-bit or 64-bit ids. Automatic takes ranges
// whenever every split comes from the shared histogram pass, narrow ids below
// 2^32 rows; the others exist to compare the three on one configuration.
enum class RowStorage : std::uint8_t { Automatic, NodeLists, NarrowRange, WideRange };

Tree build_tree(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context,
                RowStorage storage = RowStorage::Automatic);

// True when the per-row values of build_tree_with_predictions are, for every
// training row, what walking the row through the finished tree gives: only
// histogram splits (a row goes left exactly when its value is at most the
// threshold) and constant leaves.
bool training_predictions_match_walks(const TreeConfig& config, const Dataset& dataset);
// The same where exact axis splits may be among the splits too: each cuts
// between two distinct values of its node's rows (a dataset's values are
// finite), so a row reaches the child the walk sends it to.
bool axis_splits_match_walks(const TreeConfig& config, const Dataset& dataset);

// Also returns, per dataset row, the value of the leaf the row reached.
std::pair<Tree, std::vector<double>> build_tree_with_predictions(const TreeConfig& config, const Dataset& dataset,
                                                                 std::span<const double> targets,
                                                                 std::span<const double> weights,
                                                                 const SplitSearchContext& context,
                                                                 RowStorage storage = RowStorage::Automatic);

}  // namespace venlora::core
