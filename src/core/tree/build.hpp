#pragma once
// The tree builder: grows one regression tree on per-row targets and weights.
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/histogram.hpp"

namespace venlora::core {

Tree build_tree(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                std::span<const double> weights, const SplitSearchContext& context);

// True when the per-row values of build_tree_with_predictions are, for every
// training row, what walking the row through the finished tree gives: only
// histogram splits (a row goes left exactly when its value is at most the
// threshold) and constant leaves.
bool training_predictions_match_walks(const TreeConfig& config, const Dataset& dataset);

// Also returns, per dataset row, the value of the leaf the row reached.
std::pair<Tree, std::vector<double>> build_tree_with_predictions(const TreeConfig& config, const Dataset& dataset,
                                                                 std::span<const double> targets,
                                                                 std::span<const double> weights,
                                                                 const SplitSearchContext& context);

}  // namespace venlora::core
