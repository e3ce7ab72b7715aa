#include "core/booster/leaf_smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <fmt/format.h>

namespace venlora::core {

std::uint64_t count_tree_leaves(const Node& node) {
  if (const auto* b = std::get_if<Branch>(&node.value)) return count_tree_leaves(*b->left) + count_tree_leaves(*b->right);
  return 1;
}

namespace {

void collect(const Node& node, std::vector<double>& out) {
  if (const auto* b = std::get_if<Branch>(&node.value)) {
    collect(*b->left, out);
    collect(*b->right, out);
  } else if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    out.push_back(leaf->value);
  }
}

void collect_leaf_row_weights(const Node& node, double ridge, std::vector<double>& out) {
  if (const auto* b = std::get_if<Branch>(&node.value)) {
    collect_leaf_row_weights(*b->left, ridge, out);
    collect_leaf_row_weights(*b->right, ridge, out);
  } else if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    // Halved, which the smoothing's relative weights do not see, so that a sum of two
    // finite numbers near the largest double stays finite.
    out.push_back(0.5 * leaf->sample_weight_sum + 0.5 * ridge);
  }
}

void write(Node& node, std::span<const double> values, std::size_t& next) {
  if (auto* b = std::get_if<Branch>(&node.value)) {
    write(*b->left, values, next);
    write(*b->right, values, next);
  } else if (auto* leaf = std::get_if<Leaf>(&node.value)) {
    if (next < values.size()) leaf->value = values[next];
    ++next;
  }
}

std::uint64_t row_leaf(const Node& root, const Dataset& dataset, std::uint64_t row) {
  const Node* node = &root;
  std::uint64_t index = 0;
  while (const auto* b = std::get_if<Branch>(&node->value)) {
    if (b->split.goes_left(dataset, row)) {
      node = &*b->left;
    } else {
      index += count_tree_leaves(*b->left);
      node = &*b->right;
    }
  }
  return index;
}

}  // namespace

std::vector<double> collect_constant_leaf_values(const Node& node) {
  std::vector<double> out;
  collect(node, out);
  return out;
}

void write_constant_leaf_values(Node& node, std::span<const double> values) {
  std::size_t next = 0;
  write(node, values, next);
}

CoreResult<void> smooth_tree_leaves_over_graph(Node& tree, const Dataset& dataset, const GraphLeafSmoothing& smoothing,
                                               const accelerator::BackendSelection& backend, const TreeConfig& leaves) {
  const std::uint64_t n = dataset.n_rows();
  const CsrGraph& graph = smoothing.graph;
  if (graph.node_count != n)
    return invalid_input(
        fmt::format("graph leaf smoothing node_count {} must match training row count {}", graph.node_count, n));
  if (!std::isfinite(smoothing.lambda) || smoothing.lambda < 0.0)
    return invalid_input("graph leaf smoothing lambda must be finite and non-negative");
  if (smoothing.lambda == 0.0 || smoothing.iterations == 0) return {};
  auto values = collect_constant_leaf_values(tree);
  if (values.size() < 2) return {};

  std::vector<std::uint64_t> leaf_of(n);
  for (std::uint64_t i = 0; i < n; ++i) leaf_of[i] = row_leaf(tree, dataset, i);
  if (leaf_of.size() != graph.node_count)
    return invalid_input("row graph node_count must match row leaf assignment count");

  // One entry per connected ordered pair of distinct leaves.
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> edge_weights;
  for (std::uint64_t h = 0; h < n; ++h) {
    const std::uint64_t a = leaf_of[h];
    for (std::uint64_t e = graph.indptr[h]; e < graph.indptr[h + 1]; ++e) {
      const std::uint64_t b = leaf_of[graph.indices[e]];
      if (a == b) continue;
      edge_weights[{a, b}] += graph.weights[e];
    }
  }
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges;
  edges.reserve(edge_weights.size());
  for (const auto& [key, w] : edge_weights) edges.emplace_back(key.first, key.second, w);
  auto leaf_graph = VL_TRY(CsrGraph::from_edges(values.size(), edges));
  auto with_degrees = attach_weighted_degrees(std::move(leaf_graph));
  // A leaf's weight is the curvature in its value of the loss its value minimises: the
  // sum of its rows' weights (hessians for Newton steps) plus the ridge that shrinks it,
  // none for quantile leaves. The smoothed leaves then minimise that loss plus the graph
  // penalty, so they never lose against a tree of zeros, and a joined group keeps its
  // total of weight times value: for Newton steps, minus its gradient sum.
  const double ridge = leaves.loss.leaf_quantile() ? 0.0 : std::max(leaves.tree.constant_lambda_l2, 0.0);
  std::vector<double> row_weights;
  row_weights.reserve(values.size());
  collect_leaf_row_weights(tree, ridge, row_weights);
  auto smoothed = VL_TRY(smooth_graph_values(smoothing.lambda, smoothing.iterations, values, row_weights, with_degrees,
                                             std::optional<std::string>(backend.selected)));
  write_constant_leaf_values(tree, smoothed);
  return {};
}

}  // namespace venlora::core
