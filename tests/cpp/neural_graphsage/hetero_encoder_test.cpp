/*
 * Follows the heterogeneous GraphSAGE encoder from graph building through encoding to training.
 * Typed edges become neighbour lists per node and relation, which are then flattened into one
 * stacked sparse matrix. The offload tests run on a counting fake device and check results or
 * kernel calls around a work size of 16384. Its counters accumulate, so a test reads them before a
 * step and checks the difference.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fake_device.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "ramp_features.hpp"
#include "result_text.hpp"

namespace venlora::neural::graphsage {
namespace {

using graphsage_test::ramp;
using venlora::testing::text;

// Every node links to the next under relation i % relations and to the one
// after under the next relation.
std::vector<HeteroTypedEdge> typed_ring(std::size_t n, std::uint64_t relations) {
  std::vector<HeteroTypedEdge> edges;
  for (std::size_t i = 0; i < n; ++i) {
    edges.push_back({i, (i + 1) % n, i % relations});
    edges.push_back({i, (i + 2) % n, (i + 1) % relations});
  }
  return edges;
}

HeteroGraphSageConfig hetero_cpu_config(std::vector<std::uint64_t> hidden) {
  HeteroGraphSageConfig c;
  c.hidden_dims = std::move(hidden);
  c.backend = accelerator::cpu_backend_selection();
  c.epochs = 1;
  return c;
}

TEST(HeteroGraph, BuildsPerRelationListsAndChecksInOrder) {
  // Edges are source, target, relation. Node 0 names 2 before 1 and repeats 1, yet its list under
  // relation 1 must be {1, 2}: sorted, without duplicates. The self-loop on node 1 stays and no
  // reverse edges appear.
  const std::vector<HeteroTypedEdge> edges{{0, 2, 1}, {0, 1, 1}, {0, 1, 1}, {1, 1, 0}};
  auto g = build_heterogeneous_graph(3, 2, edges);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->neighbors, (RelationNeighborLists{{{}, {1, 2}}, {{1}, {}}, {{}, {}}}));
  EXPECT_EQ(g->edges, edges);
  // Some cases break several rules at once, so the message pins the order of the checks: node
  // count, relation count, source, target, relation. Edge {5, 7, 4} breaks three and node 5 is
  // named. The last case has no edges, so 2^20 x 2^20 = 2^40 lists must be refused from the counts
  // alone.
  struct Case {
    std::uint64_t n, r;
    std::vector<HeteroTypedEdge> edges;
    const char* message;
  };
  for (const Case& c :
       {Case{0, 0, {}, "invalid argument: node_count must be positive for a heterogeneous graph"},
        Case{3, 0, {}, "invalid argument: relation_count must be positive for a heterogeneous graph"},
        Case{3, 1, {{5, 7, 4}}, "invalid argument: node id 5 exceeds graph size 3"},
        Case{3, 1, {{0, 7, 4}}, "invalid argument: node id 7 exceeds graph size 3"},
        Case{3, 1, {{0, 1, 4}}, "invalid argument: relation id 4 exceeds relation count 1"},
        Case{1u << 20, 1u << 20, {}, "invalid argument: a graph of 1048576 nodes and 1048576 relations exceeds"}}) {
    auto bad = build_heterogeneous_graph(c.n, c.r, c.edges);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(text(bad.error()).starts_with(c.message)) << text(bad.error());
  }
}

TEST(HeteroGraph, StackedCsrIsRelationMajor) {
  // The lists go by node, then relation, but the matrix rows go by relation first. Node 0 has {0,
  // 1} under relation 1, so row 1 * 2 + 0 = 2 holds columns 2 and 3 at weight 1/2, a mean. Node 1
  // has nothing under relation 0, so indptr repeats 1.
  const RelationNeighborLists lists{{{1}, {0, 1}}, {{}, {0}}};
  auto csr = stacked_relation_csr(lists, 2);
  ASSERT_TRUE(csr);
  // rows: (r0,v0) (r0,v1) (r1,v0) (r1,v1); columns r * n + u
  EXPECT_EQ(csr->indptr, (std::vector<std::uint32_t>{0, 1, 1, 3, 4}));
  EXPECT_EQ(csr->indices, (std::vector<std::uint32_t>{1, 2, 3, 2}));
  EXPECT_EQ(csr->weights, (std::vector<float>{1.0f, 0.5f, 0.5f, 1.0f}));
  // The features are repeated once per relation because column r * n + u points into copy r.
  EXPECT_EQ(stacked_copies({{1, 2}, {3, 4}}, 2), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(HeteroForward, EveryLayerIsCheckedBeforeUse) {
  auto e = HeteroGraphSageEncoder::initialize(hetero_cpu_config({3, 2}), 2, 2);
  ASSERT_TRUE(e);
  auto g = build_heterogeneous_graph(4, 2, typed_ring(4, 2));
  for (std::size_t layer : {0u, 1u}) {
    HeteroGraphSageEncoder bad = *e;
    bad.layers[layer].relation_weights.pop_back();
    auto r = bad.encode_graph(*g, ramp(4, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "invalid argument: relation count must match hetero neighbor tensor");
  }
  HeteroGraphSageEncoder shape = *e;
  // Layer 1 maps width 3 to width 2, so this matrix needs 6 values; encoding without a graph must
  // still notice that one is left.
  shape.layers[1].relation_weights[1].resize(1);
  auto r = shape.encode(ramp(4, 2));
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "invalid argument: dense layer weights length must equal input width times output width");
}

// The fake "webgpu" device runs the CPU kernels and counts its calls.
struct HeteroOffload : ::testing::Test {
  venlora::testing::FakeDevice fake;
  HeteroGraphSageConfig config(std::vector<std::uint64_t> hidden) {
    HeteroGraphSageConfig c = hetero_cpu_config(std::move(hidden));
    c.backend = fake.selection();
    return c;
  }
};

TEST_F(HeteroOffload, StackedAggregationAndBackwardAtSixteenThousandThreeHundredEightyFour) {
  // n x R x in with R = 1, in = 1.
  for (std::size_t n : {16383u, 16384u}) {
    auto e = HeteroGraphSageEncoder::initialize(config({1}), 1, 1);
    auto g = build_heterogeneous_graph(n, 1, typed_ring(n, 1));
    const auto rows = ramp(n, 1);
    const int diffusion = fake.state->diffusion_calls, backward = fake.state->diffusion_backward_calls;
    auto cpu = HeteroGraphSageEncoder::initialize(hetero_cpu_config({1}), 1, 1)->encode_graph(*g, rows);
    auto got = e->encode_graph(*g, rows);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *cpu);
    ASSERT_TRUE(e->train(*g, rows));
    // encode_graph aggregates once; the single training epoch adds two forward aggregations and
    // one backward, hence 3 and 1 at 16384 nodes and none at 16383.
    const int offloaded = n >= 16384 ? 1 : 0;
    EXPECT_EQ(fake.state->diffusion_calls - diffusion, 3 * offloaded) << n;
    EXPECT_EQ(fake.state->diffusion_backward_calls - backward, offloaded) << n;
  }
}

TEST_F(HeteroOffload, StackedPathsAgreeWithTheCpuOverSeveralRelations) {
  // 3000 x 3 x 4 = 36000 is above the threshold, so several relations go through the device in one
  // stacked call.
  const std::size_t n = 3000;
  auto g = build_heterogeneous_graph(n, 3, typed_ring(n, 3));
  const auto rows = ramp(n, 4);
  auto device = HeteroGraphSageEncoder::initialize(config({4}), 4, 3);
  auto cpu = HeteroGraphSageEncoder::initialize(hetero_cpu_config({4}), 4, 3);
  const int diffusion = fake.state->diffusion_calls;
  EXPECT_EQ(*device->encode_graph(*g, rows), *cpu->encode_graph(*g, rows));
  EXPECT_EQ(fake.state->diffusion_calls - diffusion, 1);
  auto a = device->train(*g, rows);
  auto b = cpu->train(*g, rows);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(device->loss_curve, cpu->loss_curve);
  for (std::size_t k = 0; k < device->layers[0].self_weight.size(); ++k)
    EXPECT_NEAR(device->layers[0].self_weight[k], cpu->layers[0].self_weight[k], 1e-6f);
}

TEST_F(HeteroOffload, DenseStepAtSixteenThousandThreeHundredEightyFourMultiplyAdds) {
  // n x (R + 1) x in x out: 5461 x 3 = 16383 stays; 8192 x 2 = 16384 goes.
  struct Case {
    std::size_t n;
    std::uint64_t relations;
    int dense;
  };
  for (const Case& c : {Case{5461, 2, 0}, Case{8192, 1, 1}}) {
    auto e = HeteroGraphSageEncoder::initialize(config({1}), 1, c.relations);
    auto g = build_heterogeneous_graph(c.n, c.relations, typed_ring(c.n, c.relations));
    const int dense = fake.state->dense_calls, diffusion = fake.state->diffusion_calls;
    ASSERT_TRUE(e->encode_graph(*g, ramp(c.n, 1)));
    EXPECT_EQ(fake.state->dense_calls - dense, c.dense) << c.n;
    // Aggregation work has no self term: 5461 x 2 = 10922 and 8192 x 1 = 8192 both stay below
    // 16384, so the dense step is decided separately from the aggregation.
    EXPECT_EQ(fake.state->diffusion_calls - diffusion, 0) << c.n;
  }
}

TEST_F(HeteroOffload, AFailingDeviceEndsTrainingWithItsText) {
  auto e = HeteroGraphSageEncoder::initialize(config({1}), 1, 1);
  // The graph must be this large for the work to reach the device; a small one would train on the
  // CPU and never meet the failure.
  auto g = build_heterogeneous_graph(16384, 1, typed_ring(16384, 1));
  fake.state->fail = true;
  auto r = e->train(*g, ramp(16384, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "invalid argument: fake device lost");
}

}  // namespace
}  // namespace venlora::neural::graphsage
