#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "tree_builders.hpp"
#include "core/booster/leaf_smoothing.hpp"

using namespace venlora::core;

namespace {

using venlora::testing::leaf;

Node axis_branch(std::uint64_t feature, double threshold, Node left, Node right) {
  return Node{Branch{Split{AxisSplit{feature, threshold, true}}, Box<Node>(std::move(left)), Box<Node>(std::move(right)),
                     1.0, 2.0}};
}
Dataset column(std::vector<double> xs) {
  std::vector<std::vector<double>> rows;
  for (double x : xs) rows.push_back({x});
  return *Dataset::from_row_vectors(std::move(rows));
}
CsrGraph graph(std::uint64_t n, std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges) {
  return *CsrGraph::from_edges(n, edges);
}
const venlora::accelerator::BackendSelection kCpu{"cpu", "cpu", {"cpu"}};

}  // namespace

TEST(LeafSmoothing, LeafNumberingAndWriteBack) {
  Node tree = axis_branch(0, 0.5, axis_branch(0, 0.2, leaf(1), leaf(2)), leaf(3));
  EXPECT_EQ(count_tree_leaves(tree), 3u);
  EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{1, 2, 3}));
  std::vector<double> two = {7, 8};
  write_constant_leaf_values(tree, two);
  EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{7, 8, 3}));
}

TEST(LeafSmoothing, WorkedExampleOneAndTwoIterations) {
  // Two joined leaves reach the solution of [[2, -1], [-1, 2]] x = (0, 1) in one pass.
  auto data = column({0.0, 1.0});
  auto g = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  for (std::uint64_t passes : {1, 2}) {
    Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
    ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, 1.0, passes}, kCpu));
    auto values = collect_constant_leaf_values(tree);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_DOUBLE_EQ(values[0], 1.0 / 3.0) << passes;
    EXPECT_DOUBLE_EQ(values[1], 2.0 / 3.0) << passes;
  }
}

TEST(LeafSmoothing, RowEdgesSumPerDirectedLeafPair) {
  // Rows 0, 1 reach leaf a and rows 2, 3 leaf b; a->b collects 1 + 2, b->a 3.
  auto data = column({0.0, 0.1, 0.9, 1.0});
  auto g = graph(4, {{0, 2, 1.0}, {1, 3, 2.0}, {2, 0, 3.0}, {0, 1, 50.0}});
  Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
  ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, 1.0, 1}, kCpu));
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
  ASSERT_TRUE(smooth_tree_leaves_over_graph(single, data, GraphLeafSmoothing{g, 1.0, 5}, kCpu));
  EXPECT_EQ(collect_constant_leaf_values(single), std::vector<double>{4.0});
  for (auto [lambda, iterations] : {std::pair{0.0, std::uint64_t{3}}, std::pair{1.0, std::uint64_t{0}}}) {
    Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
    ASSERT_TRUE(smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{g, lambda, iterations}, kCpu));
    EXPECT_EQ(collect_constant_leaf_values(tree), (std::vector<double>{0, 1}));
  }
  // Edges inside one leaf give a leaf graph without edges.
  auto inside = graph(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  Node same = axis_branch(0, 5.0, leaf(2), leaf(9));
  ASSERT_TRUE(smooth_tree_leaves_over_graph(same, data, GraphLeafSmoothing{inside, 1.0, 3}, kCpu));
  EXPECT_EQ(collect_constant_leaf_values(same), (std::vector<double>{2, 9}));
}

TEST(LeafSmoothing, NodeCountMismatchNamesBothNumbers) {
  auto data = column({0.0, 1.0});
  Node tree = axis_branch(0, 0.5, leaf(0), leaf(1));
  auto r = smooth_tree_leaves_over_graph(tree, data, GraphLeafSmoothing{graph(3, {}), 1.0, 1}, kCpu);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: graph leaf smoothing node_count 3 must match training row count 2");
}
