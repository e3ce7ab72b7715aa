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

// Also returns, per dataset row, the value of the leaf the row reached.
std::pair<Tree, std::vector<double>> build_tree_with_predictions(const TreeConfig& config, const Dataset& dataset,
                                                                 std::span<const double> targets,
                                                                 std::span<const double> weights,
                                                                 const SplitSearchContext& context);

}  // namespace venlora::core
