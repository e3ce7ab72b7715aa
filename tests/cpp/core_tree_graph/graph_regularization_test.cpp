/*
 * Runs graph construction and value smoothing on graphs small enough to solve by hand, and
 * compares the results or exact error texts with worked numbers. A CsrGraph comes from try_new or
 * from_edges, gets its degrees from attach_weighted_degrees, and then goes to smooth_graph_values
 * or graph_laplacian_energy. Smoothing works toward the solution of (I + lambda L) x = y, with y
 * the input values and L the graph Laplacian. Edges stored both ways get conjugate gradient passes
 * and edges stored one way get weighted-mean passes, so the stored rows decide which numbers to
 * expect.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/tree/graph/regularization.hpp"

using namespace venlora::core;

namespace {
std::string error_of(const CoreResult<CsrGraph>& r) { return r ? std::string("ok") : r.error().message(); }
// A failed ASSERT leaves only this helper, not the calling test, so later checks in that test
// still run.
void expect_values(const CoreResult<std::vector<double>>& got, const std::vector<double>& want) {
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ((*got)[i], want[i]) << i;
}
}

TEST(GraphCsr, ValidationOrder) {
  struct Case {
    std::uint64_t nodes;
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> weights;
    const char* message;
  };
  // The third row shows the order: {0, 2, 1} both decreases and ends at 1 with two edges, and the
  // end check is reported first. The fifth row ends correctly at 2, so its drop from 2 to 1 is
  // what gets reported.
  std::vector<Case> cases = {
      {0, {0}, {}, {}, "graph must contain at least one node"},
      {2, {0, 1}, {1}, {1.0}, "CSR indptr length must equal node_count + 1"},
      {2, {0, 2, 1}, {1, 0}, {1.0, 1.0}, "CSR indptr must start at 0 and end at edge count"},
      {2, {0, 2, 2}, {1, 0}, {1.0}, "CSR indices and weights must have the same length"},
      {3, {0, 2, 1, 2}, {1, 0}, {1.0, 1.0}, "CSR indptr must be non-decreasing"},
      {2, {0, 1, 1}, {2}, {1.0}, "CSR edge index out of node range"},
      {2, {0, 1, 1}, {1}, {-1e-300}, "CSR weights must be finite and non-negative"},
      {2, {0, 1, 1}, {1}, {NAN}, "CSR weights must be finite and non-negative"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(CsrGraph::try_new(c.nodes, c.indptr, c.indices, c.weights)), std::string("invalid input: ") + c.message);
  // Negative zero is not less than zero, so it passes where -1e-300 fails.
  EXPECT_EQ(error_of(CsrGraph::try_new(2, {0, 1, 1}, {1}, {-0.0})), "ok");
}

TEST(GraphCsr, FromEdgesSortsStably) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges{{0, 2, 1.0}, {0, 1, 0.5}, {0, 2, 2.0}, {1, 0, 0.0}};
  auto g = *CsrGraph::from_edges(3, edges);
  // Row 0 holds three entries and row 1 none: the zero-weight edge 1 -> 0 is dropped. The two
  // edges 0 -> 2 are not merged, and keep their input order, 1.0 before 2.0.
  EXPECT_EQ(g.indptr, (std::vector<std::uint64_t>{0, 3, 3, 3}));
  EXPECT_EQ(g.indices, (std::vector<std::uint64_t>{1, 2, 2}));
  EXPECT_EQ(g.weights, (std::vector<double>{0.5, 1.0, 2.0}));
  // Node 3 is one past the last node of a three-node graph.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> bad{{0, 3, 1.0}};
  EXPECT_EQ(error_of(CsrGraph::from_edges(3, bad)),
            "invalid input: graph edges must reference valid nodes with finite non-negative weights");
  auto n = CsrGraph::neighbors(g, 0);
  EXPECT_EQ(n->first.size(), 3u);
  EXPECT_EQ(CsrGraph::neighbors(g, 3).error().message(), "invalid input: node index out of graph range");
}

TEST(GraphSmoothing, ConjugateGradientPassesByHand) {
  auto pair = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 2}, {1, 0}, {1.0, 1.0}));
  std::vector<double> v{0.0, 1.0};
  // Two joined nodes reach the solution of [[2, -1], [-1, 2]] x = (0, 1) in one pass
  // and keep it.
  expect_values(smooth_graph_values(1.0, 1, v, pair, std::nullopt), {1.0 / 3.0, 2.0 / 3.0});
  // After the first pass the residual is zero or mere rounding, so a step length taken as a bare 0
  // / 0 would turn the values into NaN here.
  expect_values(smooth_graph_values(1.0, 2, v, pair, std::nullopt), {1.0 / 3.0, 2.0 / 3.0});
  auto near = [](const CoreResult<std::vector<double>>& got, const std::vector<double>& want, double tolerance) {
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*got)[i], want[i], tolerance) << i;
  };
  // A heavy edge (lambda d = 150): the solution (1 + 150 - 150) / 301.
  auto heavy = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 2}, {1, 0}, {150.0, 150.0}));
  // By hand: r = -L y = (-300, 300) and A r = 301 r, so the step is 1 / 301 and node 0 becomes 1 -
  // 300 / 301 = 1 / 301.
  near(smooth_graph_values(1.0, 1, std::vector<double>{1.0, -1.0}, heavy, std::nullopt), {1.0 / 301.0, -1.0 / 301.0},
       1e-16);
  // A path 0 - 1 - 2 holding (0, 0, 3), lambda 1, by hand: r = -L y = (0, 3, -3),
  // A r = (-3, 12, -9), step 18 / 63, so (0, 6/7, 15/7); its Laplacian has three
  // eigenvalues, so the second pass gives the solution (3/8, 3/4, 15/8).
  auto path = attach_weighted_degrees(*CsrGraph::try_new(3, {0, 1, 3, 4}, {1, 0, 2, 1}, {1.0, 1.0, 1.0, 1.0}));
  std::vector<double> step{0.0, 0.0, 3.0};
  expect_values(smooth_graph_values(1.0, 1, step, path, std::nullopt), {0.0, 6.0 / 7.0, 15.0 / 7.0});
  near(smooth_graph_values(1.0, 2, step, path, std::nullopt), {0.375, 0.75, 1.875}, 1e-15);
  // Passes far beyond the three eigenvalues must stay on the solution and not drift away from it.
  near(smooth_graph_values(1.0, 200, step, path, std::nullopt), {0.375, 0.75, 1.875}, 1e-15);
  // Already smooth: the residual is zero and the values come back as they were.
  EXPECT_EQ(*smooth_graph_values(3.0, 5, std::vector<double>{2.0, 2.0, 2.0}, path, std::nullopt),
            (std::vector<double>{2.0, 2.0, 2.0}));
  // Two separate pairs of weights 1 and 150 each meet their own solution in one pass.
  auto pairs = attach_weighted_degrees(*CsrGraph::try_new(4, {0, 1, 2, 3, 4}, {1, 0, 3, 2}, {1.0, 1.0, 150.0, 150.0}));
  // The pairs need steps of 1 / 3 and 1 / 301, which no single step length can serve, so each
  // connected part has to be iterated with its own.
  near(smooth_graph_values(1.0, 1, std::vector<double>{0.0, 1.0, 1.0, -1.0}, pairs, std::nullopt),
       {1.0 / 3.0, 2.0 / 3.0, 1.0 / 301.0, -1.0 / 301.0}, 1e-15);
  // Reverse weights within 1e-9 of each other still count as one undirected edge.
  auto uneven = attach_weighted_degrees(
      *CsrGraph::try_new(3, {0, 1, 3, 4}, {1, 0, 2, 1}, {1.0, 1.0 + 1e-12, 1.0, 1.0}));
  // The tolerance is wider than elsewhere because the 1e-12 difference in weight shifts the result
  // slightly. Weighted-mean passes would miss these numbers by far more.
  near(smooth_graph_values(1.0, 1, step, uneven, std::nullopt), {0.0, 6.0 / 7.0, 15.0 / 7.0}, 1e-11);
  // Parallel edges count by their summed weight and a self-loop is no edge of L: the same
  // path, its edge 0 -> 1 stored as two halves and node 1 looping with weight 5.
  auto halves = attach_weighted_degrees(
      *CsrGraph::try_new(3, {0, 2, 5, 6}, {1, 1, 0, 1, 2, 1}, {0.5, 0.5, 1.0, 5.0, 1.0, 1.0}));
  // Symmetry has to be judged on sums: 0.5 + 0.5 matches the reverse weight 1.0, while either half
  // alone would not. The loop adds 5 (x1 - x1) = 0 to L x, so it must not enter the degree of node
  // 1 either.
  near(smooth_graph_values(1.0, 1, step, halves, std::nullopt), {0.0, 6.0 / 7.0, 15.0 / 7.0}, 1e-15);
  // An edge stored one way, 0 -> 1: the weighted-mean passes, node 0 taking
  // (0 + (0 + 1)) / 3 and then (0 + (1/3 + 1)) / 3 toward the solution 1/2, node 1 no
  // edges of its own.
  auto one_way = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 1}, {1}, {1.0}));
  // The divisor 3 is 1 + 2 lambda d with d = 1: a node's own current value counts with weight d
  // beside its neighbours. Setting x = (0 + x + 1) / 3 gives the limit 1/2.
  expect_values(smooth_graph_values(1.0, 1, v, one_way, std::nullopt), {1.0 / 3.0, 1.0});
  expect_values(smooth_graph_values(1.0, 2, v, one_way, std::nullopt), {4.0 / 9.0, 1.0});
  // With lambda 0 the values come back before the backend name is looked up, so an unknown name is
  // no error here.
  EXPECT_EQ(*smooth_graph_values(0.0, 5, v, pair, std::string("no-such-backend")), v);
  EXPECT_EQ(*smooth_graph_values(1.0, 0, v, pair, std::nullopt), v);
  auto lonely = attach_weighted_degrees(*CsrGraph::try_new(3, {0, 1, 2, 2}, {1, 0}, {1.0, 1.0}));
  // Node 2 has an empty row and degree 0, so its value must stay exactly 9 at any lambda.
  EXPECT_EQ((*smooth_graph_values(2.0, 7, std::vector<double>{0, 1, 9}, lonely, std::nullopt))[2], 9.0);
  EXPECT_EQ(smooth_graph_values(1.0, 1, std::vector<double>{1}, pair, std::nullopt).error().message(),
            "invalid input: graph value count must match node_count");
  EXPECT_EQ(smooth_graph_values(1.0, 1, std::vector<double>{1, NAN}, pair, std::nullopt).error().message(),
            "invalid input: graph values must be finite");
  EXPECT_EQ(smooth_graph_values(-1.0, 1, v, pair, std::nullopt).error().message(),
            "invalid input: graph smoothing lambda must be finite and non-negative");
}

TEST(GraphSmoothing, EnergyAndPenalty) {
  auto g = *CsrGraph::try_new(2, {0, 1, 2}, {1, 0}, {2.0, 2.0});
  // The edge is stored in both directions but counts once: 2 * (1 - 3)^2 = 8, not 16.
  EXPECT_EQ(*graph_laplacian_energy(attach_weighted_degrees(g), std::vector<double>{1, 3}), 8.0);
  GraphSplitRegularization reg{g, 0.5};
  // Lambda times the energy: 0.5 * 8 = 4.
  EXPECT_EQ(*GraphSplitRegularization::penalty(reg, std::vector<double>{1, 3}), 4.0);
  GraphSplitRegularization zero{g, 0.0};
  // A zero lambda gives 0 without looking at the values, so the NaN neither fails the call nor
  // spreads into the result.
  EXPECT_EQ(*GraphSplitRegularization::penalty(zero, std::vector<double>{NAN, 3}), 0.0);
  EXPECT_EQ(GraphSplitRegularization::validate(reg, 3).error().message(),
            "invalid input: graph split regularization node_count 2 must match training row count 3");
  GraphSplitRegularization neg{g, -1.0};
  // The row count 2 matches the graph, which leaves lambda as the only rule broken.
  EXPECT_EQ(GraphSplitRegularization::validate(neg, 2).error().message(),
            "invalid input: graph split regularization lambda must be finite and non-negative");
  EXPECT_EQ(GraphLeafSmoothing::create(g, NAN, 4).error().message(),
            "invalid input: graph leaf smoothing lambda must be finite and non-negative");
  auto smoothing = *GraphLeafSmoothing::create(g, 1.0, 4);
  EXPECT_EQ(GraphLeafSmoothing::validate(smoothing, 5).error().message(),
            "invalid input: graph leaf smoothing node_count 2 must match training row count 5");
  EXPECT_EQ(smoothing.clone().graph.weights, g.weights);
}

TEST(GraphSmoothing, BackendSelection) {
  auto pair = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 2}, {1, 0}, {1.0, 1.0}));
  std::vector<double> v{0.0, 1.0};
  // Unlike the lambda 0 case, there is work to do here, so the name is resolved and refused.
  auto bad = smooth_graph_values(1.0, 1, v, pair, std::string("no-such-backend"));
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bad.error().message().rfind("invalid input: ", 0), 0u);
  EXPECT_NE(bad.error().message().find("no-such-backend"), std::string::npos);
  // "cpu" runs the double-precision iteration whatever the size.
  expect_values(smooth_graph_values(1.0, 2, v, pair, std::string("cpu")), {1.0 / 3.0, 2.0 / 3.0});
  expect_values(smooth_graph_values(1.0, 2, v, pair, std::nullopt), {1.0 / 3.0, 2.0 / 3.0});
}
