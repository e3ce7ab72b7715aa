/*
 * Checks the dense layer, hop distances over the graph, and the backtest report built from
 * predictions, actuals and those distances. The dense layer takes an optional backend selection
 * and must agree on CPU and device within a tolerance. The report groups the same residuals by
 * horizon, by node and by graph distance, and its writer turns the result into compact JSON. Fake
 * device tests read a call counter in the device's state to see which path ran.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_device.hpp"
#include "geo_st/graph/backtest_report.hpp"
#include "geo_st/graph/backtest_report_json.hpp"
#include "geo_st/graph/dense.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;

namespace {

const ComputeBackendSelection kCpu{"cpu", "cpu", {"cpu"}};

// Gives each edge weight 1, since the tests built on it depend on which edges exist and not on
// their weights. The data array is sized before the indices are moved away.
CsrAdjacency csr(std::vector<std::uint64_t> indptr, std::vector<std::uint64_t> indices) {
  std::vector<double> data(indices.size(), 1.0);
  return {std::move(indptr), std::move(indices), std::move(data)};
}

}  // namespace

TEST(DenseLayer, CpuFormulaAndRowLengths) {
  // 2 inputs x 3 outputs, input-major.
  const std::vector<double> w{1, 2, 3, 4, 5, 6};
  // Output j is b[j] plus the sum of x[i] * w[3i + j]. For row 0 and j = 0 that is 0.5 + 1 x 1 +
  // 10 x 4.
  const std::vector<double> b{0.5, -1, 2};
  const Rows rows{{1.0, 10.0}, {2.0}, {1.0, 1.0, 100.0}};
  auto out = apply_dense_layer(rows, w, b, 2, 3, nullptr);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0], (std::vector<double>{0.5 + 1 + 40, -1 + 2 + 50, 2 + 3 + 60}));
  // A short row uses its own values only; a long row's extra values are ignored.
  EXPECT_EQ((*out)[1], (std::vector<double>{0.5 + 2, -1 + 4, 2 + 6}));
  EXPECT_EQ((*out)[2], (std::vector<double>{0.5 + 1 + 4, -1 + 2 + 5, 2 + 3 + 6}));
  // No rows is a success with an empty result, not an error.
  EXPECT_TRUE(apply_dense_layer({}, w, b, 2, 3, &kCpu)->empty());

  // The parameter form reads weights then biases at the offset.
  std::vector<double> p{9, 9};
  // The two leading 9s are padding that offset 2 must step over; reading from 0 would shift each
  // weight and bias.
  p.insert(p.end(), w.begin(), w.end());
  p.insert(p.end(), b.begin(), b.end());
  EXPECT_EQ(*apply_parameter_dense_layer(p, 2, rows, 2, 3, nullptr), *out);
}

TEST(DenseLayer, DeviceFromSixteenThousandThreeHundredEightyFourMultiplyAdds) {
  FakeDevice device;
  const auto sel = device.selection();
  struct Case {
    std::size_t rows, in, out;
    bool on_device;
  };
  // The products sit on either side of the bound: 3 x 43 x 127 = 16383 stays on the CPU, and 4 x
  // 64 x 64 = 16384 goes to the device.
  for (const Case& c : {Case{3, 43, 127, false}, Case{4, 64, 64, true}}) {
    Rows rows(c.rows, std::vector<double>(c.in));
    for (std::size_t i = 0; i < c.rows; ++i)
      for (std::size_t k = 0; k < c.in; ++k) rows[i][k] = std::sin(0.1 * static_cast<double>(i * c.in + k));
    std::vector<double> w(c.in * c.out), b(c.out, 0.25);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::cos(0.01 * static_cast<double>(i));
    // The counter runs on across both cases, so the difference is what counts. The CPU run that
    // follows must add nothing to it.
    const int before = device.state->dense_calls;
    auto dev = apply_dense_layer(rows, w, b, c.in, c.out, &sel);
    auto cpu = apply_dense_layer(rows, w, b, c.in, c.out, &kCpu);
    ASSERT_TRUE(dev && cpu);
    EXPECT_EQ(device.state->dense_calls - before, c.on_device ? 1 : 0);
    // The predicate has to give the same answer as the path the layer took, or callers that ask it
    // first would be misled.
    EXPECT_EQ(dense_layer_accelerated(c.rows, c.in, c.out, &sel), c.on_device);
    for (std::size_t i = 0; i < c.rows; ++i)
      for (std::size_t j = 0; j < c.out; ++j) EXPECT_NEAR((*dev)[i][j], (*cpu)[i][j], 1e-4);
  }
  device.state->fail = true;
  // This workload is exactly 16384 multiply-adds, so it reaches the failing device. The failure is
  // returned to the caller, with no silent retry on the CPU.
  Rows rows(4, std::vector<double>(64, 1.0));
  std::vector<double> w(64 * 64, 0.5), b(64, 0.0);
  auto failed = apply_dense_layer(rows, w, b, 64, 64, &sel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid compute backend: fake device lost");
}

TEST(HopDistances, TwoNodesDuplicatesAndSelfLoops) {
  const auto d = hop_distances(csr({0, 1, 1}, {1}), 2);
  // Edges are followed in their stored direction: node 0 reaches node 1, but node 1 has no way
  // back.
  EXPECT_EQ(d, (std::vector<std::vector<std::uint64_t>>{{0, 1}, {kUnreachableHops, 0}}));
  // The marker is 2^62 - 1, so adding two of them still fits in a signed 64-bit integer.
  EXPECT_EQ(kUnreachableHops, 4611686018427387903ull);
  // A chain 0 -> 1 -> 2 with a duplicate edge, a self-loop and a shortcut 0 -> 2.
  const auto chain = hop_distances(csr({0, 3, 5, 5}, {1, 1, 2, 1, 1}), 3);
  EXPECT_EQ(chain[0], (std::vector<std::uint64_t>{0, 1, 1}));
  // Both edges stored for node 1 lead to itself. They neither raise its own distance above 0 nor
  // open a path to node 2.
  EXPECT_EQ(chain[1], (std::vector<std::uint64_t>{kUnreachableHops, 0, kUnreachableHops}));
}

TEST(BacktestReport, RowsByHorizonNodeAndDistance) {
  const CsrAdjacency a = csr({0, 1, 1}, {1});
  // The absolute residuals are 1 and 2 in the first step, then 1 and 4 in the second; the figures
  // below follow from these four.
  const Rows p{{1.0, 2.0}, {3.0, 5.0}};
  const Rows y{{0.0, 0.0}, {2.0, 1.0}, {9.0, 9.0}};  // the extra actual row is not compared
  const auto r = build_graph_backtest_report(p, y, {"a", "b"}, a);
  ASSERT_EQ(r.by_horizon.size(), 2u);
  // An all-zero actual step scores its undivided absolute error, not a perfect 0.
  EXPECT_EQ(r.by_horizon[0].horizon, 1u);
  EXPECT_EQ(r.by_horizon[0].mae, 1.5);
  EXPECT_EQ(r.by_horizon[0].rmse, std::sqrt(2.5));
  // The actuals sum to 0 here, so the error total 1 + 2 = 3 stands undivided. The next step
  // divides normally, 5 / (2 + 1).
  EXPECT_EQ(r.by_horizon[0].wape, 3.0);
  EXPECT_EQ(r.by_horizon[1].mae, 2.5);
  EXPECT_EQ(r.by_horizon[1].wape, 5.0 / 3.0);
  ASSERT_EQ(r.by_node.size(), 2u);
  EXPECT_EQ(r.by_node[1].node_id, "b");
  EXPECT_EQ(r.by_node[1].mae, 3.0);
  // Node b's residuals are 2 and 4, so the mean square is (4 + 16) / 2 = 10. Its actuals sum to 1,
  // which makes the weighted error 6.
  EXPECT_EQ(r.by_node[1].rmse, std::sqrt(10.0));
  EXPECT_EQ(r.by_node[1].wape, 6.0);
  // Distance 0 pools every node's residuals (count 2m); distance 1 node 1 seen from node 0 (count m).
  ASSERT_EQ(r.graph_distance_residuals.size(), 2u);
  EXPECT_EQ(r.graph_distance_residuals[0].count, 4u);
  EXPECT_EQ(r.graph_distance_residuals[0].mean_abs_residual, (1.0 + 2.0 + 1.0 + 4.0) / 4.0);
  EXPECT_EQ(r.graph_distance_residuals[1].distance, 1u);
  EXPECT_EQ(r.graph_distance_residuals[1].count, 2u);
  EXPECT_EQ(r.graph_distance_residuals[1].mean_abs_residual, 3.0);
}

TEST(BacktestReport, NoStepsAndTheCompactText) {
  // With no predicted steps each node still gets a row of zeros, while horizons and distances stay
  // empty, even distance 0.
  const auto empty = build_graph_backtest_report({}, {{1.0}}, {"a"}, csr({0, 0}, {}));
  EXPECT_EQ(write_graph_backtest_report(empty),
            R"({"by_horizon":[],"by_node":[{"node_id":"a","mae":0.0,"rmse":0.0,"wape":0.0}],)"
            R"("graph_distance_residuals":[]})");
  GraphBacktestReport one;
  one.by_horizon.push_back({1, 0.5, 0.5, 0.25});
  // JSON has no NaN, so the writer must put null in its place.
  one.by_node.push_back({"a", 0.5, std::nan(""), 0.25});
  one.graph_distance_residuals.push_back({0, 0.5, 1});
  EXPECT_EQ(write_graph_backtest_report(one),
            R"({"by_horizon":[{"horizon":1,"mae":0.5,"rmse":0.5,"wape":0.25}],)"
            R"("by_node":[{"node_id":"a","mae":0.5,"rmse":null,"wape":0.25}],)"
            R"("graph_distance_residuals":[{"distance":0,"mean_abs_residual":0.5,"count":1}]})");
}
