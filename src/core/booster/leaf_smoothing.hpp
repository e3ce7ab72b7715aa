#pragma once
// Smoothing of a freshly grown tree's constant leaves over the graph of the
// training rows: leaves joined by row edges pull towards each other.
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"
#include "core/tree/config.hpp"
#include "core/tree/graph/regularization.hpp"
#include "core/tree/node.hpp"

namespace venlora::core {

// Leaves are numbered depth first, left subtree before right.
std::uint64_t count_tree_leaves(const Node& node);
std::vector<double> collect_constant_leaf_values(const Node& node);
// Leaves numbered at or beyond the length of `values` keep their value.
void write_constant_leaf_values(Node& node, std::span<const double> values);

// Each leaf weighs in the smoothing by its rows' weight (the hessian sum where leaves are
// Newton steps) plus the ridge of its value's denominator, so that joined leaves meet at
// their rows' level and a smoothed tree loses nothing against no tree. `leaves` is the
// configuration that grew the tree.
CoreResult<void> smooth_tree_leaves_over_graph(Node& tree, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                               const accelerator::BackendSelection& backend, const TreeConfig& leaves);

}  // namespace venlora::core
