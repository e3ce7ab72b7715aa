/*
 * Tests the smoothing of constant tree leaves over a graph of training rows. A small tree sends
 * the rows of a one-column dataset to its leaves, row edges are summed into edges between leaves,
 * and smooth_tree_leaves_over_graph rewrites the leaf values in place. The expected numbers solve
 * small linear systems written beside the cases, so they can be checked by hand. Row i of the data
 * is node i of the graph, which is why the two sizes must agree.
 */
#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "tree_builders.hpp"
#include "core/booster/leaf_smoothing.hpp"

using namespace venlora::core;

namespace {

using venlora::testing::leaf;

// Rows with a feature value below the threshold go to the left child. Subtrees are taken by value
// and moved into their boxes, so calls can be nested.
Node axis_branch(std::uint64_t feature, double threshold, Node left, Node right) {
  return Node{Branch{Split{AxisSplit{feature, threshold, true}}, Box<Node>(std::move(left)), Box<Node>(std::move(right)),
                     1.0, 2.0}};
}
Dataset column(std::vector<double> xs) {
  std::vector<std::vector<double>> rows;
  for (double x : xs) rows.push_back({x});
  return *Dataset::from_row_vectors(std::move(rows));
}
// Edges are directed triples of source, target and weight; a two-way link needs two entries.
CsrGraph graph(std::uint64_t n, std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges) {
  return *CsrGraph::from_edges(n, edges);
}
const venlora::accelerator::BackendSelection kCpu{"cpu", "cpu", {"cpu"}};
const TreeConfig kLeaves{};

}  // namespace

TEST(LeafSmoothing, LeafNumberingAndWriteBack) {
  // Leaves are numbered from left to right, depth first: the nested branch holds leaves 0 and 1,
  // and the right child of the root is leaf 2.
  Node tree = axis_branch(0, 0.5, axis_branch(0, 0.2, leaf(1), leaf(2)), leaf(3));
  EXPECT_EQ(count_tree_leaves(tree), 3u);
  EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{1, 2, 3}));
  // Two values for three leaves: the first two are overwritten and the last keeps its 3.
  std::vector<double> two = {7, 8};
  write_constant_leaf_values(tree, two);
  EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{7, 8, 3}));
}

TEST(LeafSmoothing, WorkedExampleOneAndTwoIterations) {
  // Two joined leaves reach the solution of [[2, -1], [-1, 2]] x = (0, 1) in one pass.
  auto data = column({0.0, 1.0});
  auto g = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  // One pass must already be exact: 2/3 - 2/3 = 0 and 4/3 - 1/3 = 1. Averaging both leaves at once
  // from the old values would give 1/2 and 1/2 instead.
  for (std::uint64_t passes : {1, 2}) {
    Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
    ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, 1.0, passes}, kCpu, kLeaves));
    auto values = collect_constant_leaf_values(tree);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values[0], 1.0 / 3.0) << passes;
    EXPECT_DOUBLE_EQ(values[1], 2.0 / 3.0) << passes;
  }
}

TEST(LeafSmoothing, RowEdgesSumPerDirectedLeafPair) {
  // Rows 0, 1 reach leaf a and rows 2, 3 leaf b; a->b collects 1 + 2, b->a 3.
  auto data = column({0.0, 0.1, 0.9, 1.0});
  // The last edge joins two rows of leaf a and must drop out; counted in, its weight of 50 would
  // swamp the 3 between the leaves.
  auto g = graph(4, {{0, 2, 1.0}, {1, 3, 2.0}, {2, 0, 3.0}, {0, 1, 50.0}});
  Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
  ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, 1.0, 1}, kCpu, kLeaves));
  // Leaf degrees 3 and 3: (0 + (3 * 0 + 3 * 1)) / (1 + 2 * 3) and (1 + (3 * 1 + 3 * 0)) / 7,
  // the solution of [[4, -3], [-3, 4]] x = (0, 1).
  auto values = collect_constant_leaf_values(tree);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_DOUBLE_EQ(values[0], 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(values[1], 4.0 / 7.0);
}

TEST(LeafSmoothing, UnchangedCases) {
  auto data = column({0.0, 1.0});
  auto g = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  Node single = leaf(4.0);
  ASSERT_TRUE(smooth_tree_leaves_over_graph(single, data, GraphLeafSmoothing{g, 1.0, 5}, kCpu, kLeaves));
  EXPECT_EQ(collect_constant_leaf_values(single), std::vector<double>{4.0});
  // Either a zero lambda or zero iterations alone is enough to leave the tree as it was.
  for (auto [lambda, iterations] : {std::pair{0.0, std::uint64_t{3}}, std::pair{1.0, std::uint64_t{0}}}) {
    Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
    ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, lambda, iterations}, kCpu, kLeaves));
    EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{0, 1}));
  }
  // Edges inside one leaf give a leaf graph without edges.
  auto inside = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  // Both rows lie below 5, so they share the left leaf and both edges stay inside it. The right
  // leaf receives no row and must keep its value as well.
  Node same = axis_branch(0, 5.0, leaf(2), leaf(9));
  ASSERT_TRUE(smooth_tree_leaves_over_graph(same, data, GraphLeafSmoothing{inside, 1.0, 3}, kCpu, kLeaves));
  EXPECT_EQ(collect_constant_leaf_values(same), (std::vector<double>{2, 9}));
}

TEST(LeafSmoothing, NodeCountMismatchNamesBothNumbers) {
  auto data = column({0.0, 1.0});
  Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
  // The graph has no edges and could change nothing, yet the wrong node count is still an error.
  auto r = smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{graph(3, {}), 1.0, 1}, kCpu, kLeaves);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: graph leaf smoothing node_count 3 must match training row count 2");
}

TEST(LeafSmoothing, LeavesWeighByTheirRowsAndTheirValuesRidge) {
  // Leaves of row weight 1 and 3 holding 0 and 1, joined by weight 1 each way, at
  // lambda 1. With the ridge 1 that shrinks their values the weights are 2 and 4:
  // [[5/3, -1], [-1, 7/3]] x = (0, 4/3) gives (6/13, 10/13). Quantile leaves are not
  // shrunk, so theirs are 1 and 3: [[3/2, -1], [-1, 5/2]] x = (0, 3/2), (6/11, 9/11).
  auto data = column({0.0, 1.0});
  auto g = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  TreeConfig ridged;
  ridged.tree.constant_lambda_l2 = 1.0;
  // Copied from ridged, so the ridge stays set and the loss alone explains the different result.
  TreeConfig quantile = ridged;
  quantile.loss = LossConfig{QuantileLossConfig{0.3}};
  struct Case {
    const TreeConfig* config;
    double left, right;
  };
  for (const Case& c : {Case{&kLeaves, 6.0 / 11.0, 9.0 / 11.0}, Case{&ridged, 6.0 / 13.0, 10.0 / 13.0},
                        Case{&quantile, 6.0 / 11.0, 9.0 / 11.0}}) {
    // The second argument is the row weight of the leaf. Weights are divided by their mean before
    // they enter the system: 1 and 3 become 1/2 and 3/2, and adding the edge weight 1 gives the
    // diagonal 3/2 and 5/2.
    Node tree = axis_branch(0, 0.5, leaf(0.0, 1.0), leaf(1.0, 3.0));
    ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, 1.0, 2}, kCpu, *c.config));
    auto values = collect_constant_leaf_values(tree);
    EXPECT_NEAR(values[0], c.left, 1e-15);
    EXPECT_NEAR(values[1], c.right, 1e-15);
  }
}
