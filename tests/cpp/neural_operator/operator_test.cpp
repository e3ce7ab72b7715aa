// The operator's choice between its double-precision diffusion and the
// batched single-precision kernel, the agreement of the two, and the 32-bit
// limits of the batched adjacency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "neural/operator/benchmark.hpp"
#include "neural/operator/operator.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::graph_operator {
namespace {

struct Problem {
  FieldMatrix field, coordinates, exogenous;
  std::vector<OperatorEdge> edges;
};

// T steps over 64 nodes with E edges of mixed sign, self-loops included.
Problem problem(std::size_t steps, std::size_t edge_count) {
  Problem p;
  const std::size_t n = 64;
  for (std::size_t t = 0; t < steps; ++t) {
    std::vector<double> row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = std::sin(0.37 * static_cast<double>(i) + 0.11 * static_cast<double>(t));
    p.field.push_back(row);
  }
  for (std::size_t i = 0; i < n; ++i) p.coordinates.push_back({0.01 * static_cast<double>(i), 0.5 - 0.02 * static_cast<double>(i)});
  // Both endpoints depend on e mod 64, so from edge 64 on the same pairs return as parallel edges.
  // Edge 1 runs from 7 to 18 with weight 1.251; edge 3 has weight -0.5 + 0.003 = -0.497.
  for (std::size_t e = 0; e < edge_count; ++e)
    p.edges.push_back({(e * 7) % n, (e * 13 + 5) % n, (e % 3 == 0 ? -0.5 : 1.25) + 0.001 * static_cast<double>(e % 17)});
  p.exogenous.push_back(std::vector<double>(n, 0.3));
  return p;
}

NeuralResult<GraphNeuralOperatorOutput> run(const Problem& p, const char* backend) {
  auto op = GraphNeuralOperator::create(0.4, 0.1, std::string(backend));
  if (!op) return std::unexpected(op.error());
  return op->predict(p.field, p.coordinates, p.edges, p.exogenous);
}

TEST(GraphNeuralOperator, TheBatchedKernelRunsFromSixteenThousandStepEdges) {
  struct Case {
    std::size_t steps, edges;
    int device_calls;
  };
  // The kernel is chosen by steps times edges, not by edges alone: 3 x 5461 = 16383 stays on the
  // double path, while 4 x 4096 = 16384 goes to the device, in one call for all four steps.
  for (const Case c : {Case{1, 16383, 0}, Case{1, 16384, 1}, Case{3, 5461, 0}, Case{4, 4096, 1}}) {
    testing::FakeDevice device;
    const Problem p = problem(c.steps, c.edges);
    auto on_device = run(p, "webgpu");
    ASSERT_TRUE(on_device.has_value()) << on_device.error().message();
    EXPECT_EQ(device.state->diffusion_calls, c.device_calls) << c.steps << " x " << c.edges;
    // The metadata names webgpu even in the cases with no device call, so it does not tell which
    // path did the diffusion.
    EXPECT_EQ(on_device->metadata.at("backend_selected"), "webgpu");
    auto on_cpu = run(p, "cpu");
    ASSERT_TRUE(on_cpu.has_value());
    for (std::size_t t = 0; t < c.steps; ++t)
      for (std::size_t i = 0; i < p.field[t].size(); ++i) {
        const double a = on_device->future_field[t][i], b = on_cpu->future_field[t][i];
        // Without a device call both runs use the same double arithmetic and must match exactly.
        // The kernel gets a tolerance that grows with the value.
        if (c.device_calls == 0) EXPECT_EQ(a, b);
        else EXPECT_NEAR(a, b, 1e-6 * (1.0 + std::fabs(b)));
      }
  }
}

// Far from zero a 32-bit field keeps only steps of its level's size: the
// batched path diffuses the step less its mean and adds the mean back in
// double, so the residuals keep the field's own differences at any level.
TEST(GraphNeuralOperator, BatchedStepsFarFromZeroKeepTheirDifferences) {
  // Near 1e8 neighbouring 32-bit floats are 8 apart, while the field's sine spans at most 2, so
  // storing the raw level would erase the differences under test.
  for (const double level : {1e6, 1e8, -1e9, 3e12}) {
    testing::FakeDevice device;
    Problem p = problem(4, 4096);
    for (auto& row : p.field)
      for (double& v : row) v += level;
    auto on_device = run(p, "webgpu");
    ASSERT_TRUE(on_device.has_value()) << on_device.error().message();
    EXPECT_EQ(device.state->diffusion_calls, 1);
    auto on_cpu = run(p, "cpu");
    ASSERT_TRUE(on_cpu.has_value());
    // The largest gap over all steps and nodes. The bound below is about 1e-5 at level 1e6, but at
    // 3e12 its second term, about 2.7e-3, takes over.
    double worst = 0.0;
    for (std::size_t t = 0; t < p.field.size(); ++t)
      for (std::size_t i = 0; i < p.field[t].size(); ++i)
        worst = std::max(worst, std::fabs(on_device->residual_field[t][i] - on_cpu->residual_field[t][i]));
    // Beside the 32-bit differences, the double's own rounding at the level.
    EXPECT_LT(worst, 1e-5 + 4.0 * std::fabs(level) * 0x1p-52) << "level " << level;
  }
}

TEST(GraphNeuralOperator, TheParallelDiffusionIsTheEdgeByEdgeLoopBitForBit) {
  Problem p = problem(5, 3000);
  p.edges.push_back({3, 3, -0.75});
  p.edges.push_back({3, 3, -0.75});
  for (int threads : {1, 8}) {
    parallel::Pool pool(threads);
    // Floating-point sums depend on their order, so a split that reorders the additions for a node
    // can break the exact equality below, on 8 threads or on 1.
    const FieldMatrix all = pool.run([&] { return diffuse_steps_cpu(p.field, p.edges); });
    for (std::size_t t = 0; t < p.field.size(); ++t) {
      auto one = diffuse_field_cpu(p.field[t], p.edges, p.field[t].size());
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ(all[t], *one) << "step " << t << " on " << threads << " threads";
    }
  }
}

TEST(GraphNeuralOperator, BatchedRowsStartWithTheNodeItselfAndDivideByTheDegree) {
  // Edges are source, target, weight, and rows are targets. Row 0 has degree 1 + |2| + |-1| = 4,
  // giving 1/4, 2/4 and -1/4; the absolute value keeps the negative edge from shrinking the
  // degree. Row 1 has no incoming edge and keeps itself with weight 1.
  const std::vector<OperatorEdge> edges{{1, 0, 2.0}, {2, 0, -1.0}, {0, 2, 0.5}};
  auto adj = build_operator_adjacency(3, edges);
  ASSERT_TRUE(adj.has_value());
  EXPECT_EQ(adj->row_offsets, (std::vector<std::uint32_t>{0, 3, 4, 6}));
  EXPECT_EQ(adj->columns, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 0}));
  EXPECT_EQ(adj->values, (std::vector<float>{static_cast<float>(1.0 / 4.0), static_cast<float>(2.0 / 4.0),
                                             static_cast<float>(-1.0 / 4.0), 1.0f, static_cast<float>(1.0 / 1.5),
                                             static_cast<float>(0.5 / 1.5)}));
}

TEST(GraphNeuralOperator, BatchedAdjacencyLimitsAreCheckedBeforeSizingAnything) {
  const std::uint64_t wide = std::uint64_t{1} << 32;
  // Index 2^32 + 1 does not fit 32 bits. Sizing rows for 2^32 + 2 nodes first would ask for
  // gigabytes before the refusal.
  const std::vector<OperatorEdge> far{{wide + 1, 0, 1.0}};
  EXPECT_EQ(build_operator_adjacency(wide + 2, far).error().message(),
            "invalid argument: operator node index exceeds u32");
  const std::vector<OperatorEdge> one{{0, 1, 1.0}};
  // Each node adds an entry for itself, so 2^32 - 1 nodes and one edge make 2^32 entries, one more
  // than a 32-bit offset can hold.
  EXPECT_EQ(build_operator_adjacency(wide - 1, one).error().message(),
            "invalid argument: operator edge count exceeds u32");
}

TEST(GraphNeuralOperator, NonFiniteFieldAndCoordinateValuesAreRefused) {
  Problem p = problem(2, 3);
  p.field[1][5] = std::nan("");
  EXPECT_EQ(run(p, "cpu").error().message(), "invalid argument: field_values must contain only finite values");
  // Rebuilding the problem removes the earlier bad value, so each refusal comes from the one value
  // just set.
  p = problem(2, 3);
  p.coordinates[3][1] = INFINITY;
  EXPECT_EQ(run(p, "cpu").error().message(),
            "invalid argument: coordinates must be finite with at least two columns");
  p = problem(2, 3);
  p.exogenous[0][0] = -INFINITY;
  EXPECT_EQ(run(p, "cpu").error().message(), "invalid argument: exogenous_fields must contain only finite values");
}

TEST(OperatorBenchmark, RmseRefusesListsOfDifferentOrNoLength) {
  EXPECT_EQ(rmse({}, {}).error().message(), "invalid argument: rmse inputs must have the same non-empty length");
  EXPECT_EQ(rmse({1.0}, {1.0, 2.0}).error().message(),
            "invalid argument: rmse inputs must have the same non-empty length");
  // The squared gaps 1 and 4 average to 2.5.
  EXPECT_DOUBLE_EQ(*rmse({1.0, 3.0}, {0.0, 1.0}), std::sqrt(2.5));
}

}  // namespace
}  // namespace venlora::neural::graph_operator
