#include <gtest/gtest.h>

#include <cmath>

#include "core/tree/graph/regularization.hpp"

using namespace venlora::core;

namespace {
std::string error_of(const CoreResult<CsrGraph>& r) { return r ? std::string("ok") : r.error().message(); }
}

TEST(GraphCsr, ValidationOrder) {
  struct Case {
    std::uint64_t nodes;
    std::vector<std::uint64_t> indptr, indices;
    std::vector<double> weights;
    const char* message;
  };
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
  EXPECT_EQ(error_of(CsrGraph::try_new(2, {0, 1, 1}, {1}, {-0.0})), "ok");
}

TEST(GraphCsr, FromEdgesSortsStably) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> edges{{0, 2, 1.0}, {0, 1, 0.5}, {0, 2, 2.0}, {1, 0, 0.0}};
  auto g = *CsrGraph::from_edges(3, edges);
  EXPECT_EQ(g.indptr, (std::vector<std::uint64_t>{0, 3, 3, 3}));
  EXPECT_EQ(g.indices, (std::vector<std::uint64_t>{1, 2, 2}));
  EXPECT_EQ(g.weights, (std::vector<double>{0.5, 1.0, 2.0}));
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> bad{{0, 3, 1.0}};
  EXPECT_EQ(error_of(CsrGraph::from_edges(3, bad)),
            "invalid input: graph edges must reference valid nodes with finite non-negative weights");
  auto n = CsrGraph::neighbors(g, 0);
  EXPECT_EQ(n->first.size(), 3u);
  EXPECT_EQ(CsrGraph::neighbors(g, 3).error().message(), "invalid input: node index out of graph range");
}

TEST(GraphSmoothing, JacobiIterations) {
  auto pair = attach_weighted_degrees(*CsrGraph::try_new(2, {0, 1, 2}, {1, 0}, {1.0, 1.0}));
  std::vector<double> v{0.0, 1.0};
  EXPECT_EQ(*smooth_graph_values(1.0, 1, v, pair, std::nullopt), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(*smooth_graph_values(1.0, 2, v, pair, std::nullopt), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(*smooth_graph_values(0.0, 5, v, pair, std::string("no-such-backend")), v);
  EXPECT_EQ(*smooth_graph_values(1.0, 0, v, pair, std::nullopt), v);
  auto lonely = attach_weighted_degrees(*CsrGraph::try_new(3, {0, 1, 2, 2}, {1, 0}, {1.0, 1.0}));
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
  EXPECT_EQ(*graph_laplacian_energy(attach_weighted_degrees(g), std::vector<double>{1, 3}), 8.0);
  GraphSplitRegularization reg{g, 0.5};
  EXPECT_EQ(*GraphSplitRegularization::penalty(reg, std::vector<double>{1, 3}), 4.0);
  GraphSplitRegularization zero{g, 0.0};
  EXPECT_EQ(*GraphSplitRegularization::penalty(zero, std::vector<double>{NAN, 3}), 0.0);
  EXPECT_EQ(GraphSplitRegularization::validate(reg, 3).error().message(),
            "invalid input: graph split regularization node_count 2 must match training row count 3");
  GraphSplitRegularization neg{g, -1.0};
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
  auto bad = smooth_graph_values(1.0, 1, v, pair, std::string("no-such-backend"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("invalid input: ", 0), 0u);
  EXPECT_NE(bad.error().message().find("no-such-backend"), std::string::npos);
  // "cpu" runs the double-precision iteration whatever the size.
  EXPECT_EQ(*smooth_graph_values(1.0, 2, v, pair, std::string("cpu")), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(*smooth_graph_values(1.0, 2, v, pair, std::nullopt), (std::vector<double>{0.25, 0.75}));
}
