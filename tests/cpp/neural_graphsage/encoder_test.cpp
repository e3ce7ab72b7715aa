/*
 * Exercises the GraphSAGE encoder from graph building and seeded weights through training,
 * encoding and artifact files. Small graphs with hand-set weights make losses and overflows
 * computable by hand, while ring graphs of chosen size sit on either side of the limits where work
 * moves to a device. The Offload fixture counts calls on a fake device whose results must equal
 * the CPU's. Further tests cover thread counts, the artifact's kind tag and the drawing of
 * negative samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fake_device.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/records/artifact_json.hpp"
#include "ramp_features.hpp"
#include "result_text.hpp"
#include "support/json/reader.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {
namespace {

using venlora::testing::text;

// Pins the CPU, so these tests do not depend on the default backend; the seed and other settings
// keep their defaults.
GraphSageConfig cpu_config(std::vector<std::uint64_t> hidden) {
  GraphSageConfig c;
  c.hidden_dims = std::move(hidden);
  c.backend = accelerator::cpu_backend_selection();
  return c;
}

using graphsage_test::ramp;

// A ring: every node's out-neighbour is the next.
std::vector<Edge> ring(std::size_t n) {
  std::vector<Edge> edges;
  for (std::size_t i = 0; i < n; ++i) edges.emplace_back(i, (i + 1) % n);
  return edges;
}

TEST(GraphSageGraph, BuildsSortedListsAndKeepsTheEdges) {
  const std::vector<Edge> edges{{0, 1}, {0, 1}, {0, 0}};
  auto g = build_homogeneous_graph(2, edges);
  ASSERT_TRUE(g);
  // Neighbour lists are sorted, free of duplicates and directed, so node 1 gets none from the
  // edges 0 to 1. The edge list keeps its repeats and order.
  EXPECT_EQ(g->neighbors, (NeighborLists{{0, 1}, {}}));
  EXPECT_EQ(g->edges, edges);
  // A node already in its own list is not added twice, and an isolated node gets itself as its
  // only neighbour.
  EXPECT_EQ(add_self_loops({{1}, {0, 1}, {}}), (NeighborLists{{0, 1}, {0, 1}, {2}}));
  struct Case {
    std::uint64_t n;
    std::vector<Edge> edges;
    const char* message;
  };
  // Ids run from 0 to node_count - 1, so 5 is already too large for five nodes. When both ends are
  // bad, as in 7 to 9, the source is reported.
  for (const Case& c : {Case{0, {}, "invalid argument: node_count must be positive for a homogeneous graph"},
                        Case{5, {{0, 5}}, "invalid argument: node id 5 exceeds graph size 5"},
                        Case{5, {{7, 9}}, "invalid argument: node id 7 exceeds graph size 5"}}) {
    auto bad = build_homogeneous_graph(c.n, c.edges);
    ASSERT_FALSE(bad);
    EXPECT_EQ(text(bad.error()), c.message);
  }
}

TEST(GraphSageInitialize, ChecksInOrderAndDrawsFromTheSeed) {
  EXPECT_EQ(text(GraphSageEncoder::initialize(cpu_config({16}), 0).error()),
            "invalid argument: input feature dimension must be positive");
  EXPECT_EQ(text(GraphSageEncoder::initialize(cpu_config({8, 0}), 4).error()),
            "invalid argument: hidden_dims must contain only positive values");
  auto unknown = cpu_config({4});
  unknown.backend.selected = "tpu";
  EXPECT_EQ(text(GraphSageEncoder::initialize(unknown, 4).error()),
            "invalid argument: backend tpu does not implement GraphSAGE dense propagation");
  // An empty hidden_dims is accepted here and the output keeps the input width; it is train() that
  // refuses such an encoder.
  auto bare = GraphSageEncoder::initialize(cpu_config({}), 4);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->layers.empty());
  EXPECT_EQ(bare->output_dim, 4u);
  auto e = GraphSageEncoder::initialize(GraphSageConfig::defaults(), 4);
  ASSERT_TRUE(e);
  const auto& l = e->layers.at(0);
  // The draws are compared exactly, because a changed draw order or mapping would alter every
  // model built from the same seed.
  EXPECT_EQ(l.self_weight[0], 0.0080886725f);
  EXPECT_EQ(l.neigh_weight[0], -0.020658443f);
  EXPECT_EQ(l.self_weight[1], 0.0097574592f);
  EXPECT_EQ(l.neigh_weight[1], -0.025211876f);
  // The extremes of the mapping: z = 0 gives -0.1/sqrt(d), z rounding to 2^64 gives +0.1/sqrt(d).
  EXPECT_EQ(initial_weight(0, 4), -0.05f);
  EXPECT_EQ(initial_weight(~std::uint64_t{0}, 4), 0.05f);
}

// One layer that copies its two inputs: embeddings equal the rows.
GraphSageEncoder identity_encoder(std::uint64_t negatives) {
  auto c = cpu_config({2});
  // Without self loops, and with the neighbour weights zeroed below, nothing but a node's own row
  // reaches its embedding.
  c.add_self_loop = false;
  c.negative_samples = negatives;
  c.epochs = 1;
  auto e = GraphSageEncoder::initialize(c, 2);
  // GoogleTest's ASSERT macros need a function returning void, so this helper uses the project's
  // own assertion.
  VL_ASSERT(e.has_value(), "identity encoder");
  e->layers[0].self_weight = {1, 0, 0, 1};
  e->layers[0].neigh_weight = {0, 0, 0, 0};
  return std::move(*e);
}

TEST(GraphSageTraining, AnOrthogonalPositivePairAddsLnTwo) {
  auto e = identity_encoder(0);
  auto g = build_homogeneous_graph(2, std::vector<Edge>{{0, 1}});
  const Rows rows{{1, 0}, {0, 1}};
  auto out = e.train(*g, rows);
  ASSERT_TRUE(out) << text(out.error());
  ASSERT_EQ(e.loss_curve.size(), 1u);
  // The two rows have dot product 0, the sigmoid gives 0.5 and the loss is -ln 0.5. It matches the
  // hand-set weights exactly, so an epoch records its loss before changing them.
  EXPECT_EQ(e.loss_curve[0], -std::log(0.5f));
  EXPECT_NEAR(e.loss_curve[0], std::numbers::ln2, 1e-7);
}

TEST(GraphSageTraining, AFullyExcludedSourceDrawsNoNegatives) {
  // Node 0 excludes both nodes, so (0, 0) and (0, 1) add only their positive terms.
  auto e = identity_encoder(4);
  auto g = build_homogeneous_graph(2, std::vector<Edge>{{0, 0}, {0, 1}});
  const Rows rows{{1, 0}, {0, 1}};
  ASSERT_TRUE(e.train(*g, rows));
  // The self edge has dot product 1 and adds -ln(sigmoid(1)), about 0.3133. With ln 2 for the
  // orthogonal pair the total is about 1.0064: a sum over edges, not a mean. Four negatives were
  // asked for, but no node is left to draw.
  const float self = -std::log(1.0f / (1.0f + std::exp(-1.0f)));
  const float expected = self + -std::log(0.5f);
  EXPECT_EQ(e.loss_curve[0], 0.0f + self + -std::log(0.5f));
  EXPECT_NEAR(e.loss_curve[0], expected, 1e-6);
}

// Checks in order: rows first, then the layers, then the edges; a refused
// fit records no loss. A final pass whose last layer overflows to +inf,
// which the ReLU passes on, is refused; one just inside the range is not.
TEST(GraphSageTraining, RefusesFitsThatTrainNothingOrEndNonFinite) {
  const auto rows = ramp(4, 2);
  auto edgeless = build_homogeneous_graph(4, std::vector<Edge>{});
  auto ringed = build_homogeneous_graph(4, ring(4));
  auto bare = GraphSageEncoder::initialize(cpu_config({}), 2);
  // Three rows for four nodes and an encoder without layers are both wrong here; the row count is
  // reported.
  EXPECT_EQ(text(bare->train(*ringed, Rows(3, std::vector<float>(2))).error()),
            "invalid argument: expected 4 rows of features, got 3");
  // The rows are right now, so the missing layers are reported ahead of the missing edges.
  EXPECT_EQ(text(bare->train(*edgeless, rows).error()),
            "invalid argument: hidden_dims is empty: an encoder without layers has nothing to train");
  auto layered = GraphSageEncoder::initialize(cpu_config({3}), 2);
  EXPECT_EQ(text(layered->train(*edgeless, rows).error()),
            "invalid argument: the graph has no edges: link training needs at least one edge as a positive pair");
  EXPECT_TRUE(bare->loss_curve.empty() && layered->loss_curve.empty());
  // Weights near the largest float, positive rows: every pre-activation
  // overflows to +inf in the final pass (no epoch changes them first).
  GraphSageConfig frozen = cpu_config({3});
  // With no epochs the weights stay as set below, yet the final forward pass and its finiteness
  // check still run.
  frozen.epochs = 0;
  auto huge = GraphSageEncoder::initialize(frozen, 2);
  // 3e38 fits in a float, but multiplied by the feature 2 it exceeds the largest one, about
  // 3.4e38.
  for (float& w : huge->layers[0].self_weight) w = 3e38f;
  for (float& w : huge->layers[0].neigh_weight) w = 3e38f;
  const Rows positive(4, std::vector<float>{1.0f, 2.0f});
  EXPECT_EQ(text(huge->train(*ringed, positive).error()),
            "invalid argument: training diverged: the final embeddings are not finite; lower learning_rate or scale "
            "the features down");
  for (float& w : huge->layers[0].self_weight) w = 1e37f;
  for (float& w : huge->layers[0].neigh_weight) w = 1e37f;
  auto finite = huge->train(*ringed, positive);
  ASSERT_TRUE(finite) << text(finite.error());
  // The node's own row gives 1e37 * (1 + 2) = 3e37, and its neighbours' mean, being the same row,
  // gives another 3e37.
  EXPECT_EQ((*finite)[0][0], 6e37f);
}

TEST(GraphSageTraining, EncodeAfterTrainingReusesTheTrainingGraph) {
  auto e = GraphSageEncoder::initialize(cpu_config({6, 3}), 5);
  const auto rows = ramp(30, 5);
  auto g = build_homogeneous_graph(30, ring(30));
  auto trained = e->train(*g, rows);
  ASSERT_TRUE(trained);
  // train() leaves its neighbour lists in the encoder, and encode() uses them when the row count
  // matches. encode_graph() takes the graph from its caller and must agree.
  EXPECT_EQ(e->encode(rows).value(), *trained);
  EXPECT_EQ(e->encode_graph(*g, rows).value(), *trained);
  // Another count of rows: isolated nodes, as an artifact's encoder sees every count.
  auto loaded = GraphSageEncoder::from_artifact(e->to_artifact());
  ASSERT_TRUE(loaded);
  auto isolated = *e;
  // Dropping the stored neighbours puts the trained copy in the state of a loaded one, since the
  // artifact does not bring them back.
  isolated.training_neighbors.reset();
  EXPECT_EQ(loaded->encode(rows).value(), isolated.encode(rows).value());
  EXPECT_NE(loaded->encode(rows).value(), *trained);
  // The weights do survive the round trip: given the graph again, the loaded encoder repeats the
  // training result.
  EXPECT_EQ(loaded->encode_graph(*g, rows).value(), *trained);
}

TEST(GraphSageArtifact, AllThreeKindsRoundTripBitExactly) {
  auto e = GraphSageEncoder::initialize(cpu_config({3}), 2);
  // The largest float and the smallest subnormal are the values most easily damaged by a short
  // decimal form.
  e->loss_curve = {1.5f, 0.1f, 3.4028235e38f, 1e-45f};
  const auto homogeneous = e->to_artifact();
  HeteroGraphSageConfig hetero_config;
  hetero_config.backend = accelerator::cpu_backend_selection();
  HeteroGraphSageEncoderArtifact hetero{2, 3, 2, hetero_config, {HeteroGraphSageLayer{2, 3, {0.1f, -0.0f, 1e-7f, 2, 3, 4},
                                                                           {{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}},
                                                                           {0, 0, 0}}},
                                        {0.25f}};
  HinSageEncoderArtifact hin{2, 3, 2, 2, {{0, 0, 1}, {1, 1, 0}}, {3, 0}, {}, hetero};
  // The outer record has a configuration of its own, separate from the one inside hetero, so its
  // backend and sample counts are set here.
  hin.config.backend = accelerator::cpu_backend_selection();
  hin.config.neighbor_samples = {3, 0};
  for (const GraphSageModelKinds& kind : {homogeneous.model.value, GraphSageModelKinds{hetero}, GraphSageModelKinds{hin}}) {
    GraphSageEncoderArtifact a;
    a.model.value = kind;
    const std::string written = write_graphsage_artifact(a);
    auto back = parse_graphsage_artifact(written);
    ASSERT_TRUE(back) << text(back.error());
    EXPECT_EQ(*back, a);
    // Float comparison treats -0.0 and 0.0 as equal, so a lost sign could pass the check above;
    // comparing the text again catches it.
    EXPECT_EQ(write_graphsage_artifact(*back), written);
  }
  // A hin_sage artifact parses correctly, but this encoder can only be built from the homogeneous
  // kind.
  EXPECT_EQ(text(GraphSageEncoder::from_artifact([&] {
              GraphSageEncoderArtifact a;
              a.model.value = hin;
              return a;
            }()).error()),
            "invalid argument: artifact model kind is not homogeneous");
}

// The fake "webgpu" device runs the CPU kernels and counts its calls.
struct Offload : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so the counters and the fail flag never carry
  // over.
  venlora::testing::FakeDevice fake;
  GraphSageConfig config(std::vector<std::uint64_t> hidden) {
    GraphSageConfig c;
    c.hidden_dims = std::move(hidden);
    c.backend = fake.selection();
    // One epoch keeps the expected call counts small: one training forward pass, one backward pass
    // and the final forward pass.
    c.epochs = 1;
    return c;
  }
};

TEST_F(Offload, AggregationAndBackwardAtSixteenThousandThreeHundredEightyFour) {
  for (std::size_t n : {16383u, 16384u}) {
    auto e = GraphSageEncoder::initialize(config({1}), 1);
    auto g = build_homogeneous_graph(n, ring(n));
    const auto rows = ramp(n, 1);
    // The fake's counters keep running through the loop, so each size is judged by the difference
    // from these starting values.
    const int diffusion = fake.state->diffusion_calls, backward = fake.state->diffusion_backward_calls;
    // Both encoders use the default seed and so start with the same weights, which makes the exact
    // comparison valid.
    auto cpu = GraphSageEncoder::initialize(cpu_config({1}), 1)->encode_graph(*g, rows);
    auto got = e->encode_graph(*g, rows);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *cpu);  // the device's sums are the CPU's here
    ASSERT_TRUE(e->train(*g, rows));
    // With one feature per node the ring's work equals n, so 16383 stays on the CPU and 16384 is
    // the first size offloaded.
    const int offloaded = n >= 16384 ? 1 : 0;
    // encode, and the training's two forward passes
    EXPECT_EQ(fake.state->diffusion_calls - diffusion, 3 * offloaded) << n;
    EXPECT_EQ(fake.state->diffusion_backward_calls - backward, offloaded) << n;
  }
}

TEST_F(Offload, DenseStepAtSixteenThousandThreeHundredEightyFourMultiplyAdds) {
  // rows x 2 x in x out: 8191 rows give 16382, 8192 rows 16384.
  for (std::size_t n : {8191u, 8192u}) {
    auto e = GraphSageEncoder::initialize(config({1}), 1);
    auto g = build_homogeneous_graph(n, ring(n));
    const int dense = fake.state->dense_calls, diffusion = fake.state->diffusion_calls;
    ASSERT_TRUE(e->encode_graph(*g, ramp(n, 1)));
    EXPECT_EQ(fake.state->dense_calls - dense, n >= 8192 ? 1 : 0) << n;
    // 8192 nodes of width 1 are only half the diffusion limit, so the dense step goes to the
    // device while aggregation stays on the CPU: each is decided by its own work.
    EXPECT_EQ(fake.state->diffusion_calls - diffusion, 0) << n;
  }
}

TEST_F(Offload, AFailingDeviceEndsTrainingWithItsText) {
  auto e = GraphSageEncoder::initialize(config({1}), 1);
  // The size has to reach the offload limit, or the failing device might not be asked at all. The
  // error ends training; the CPU does not take over.
  auto g = build_homogeneous_graph(16384, ring(16384));
  fake.state->fail = true;
  auto r = e->train(*g, ramp(16384, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "invalid argument: fake device lost");
}

TEST(GraphSageForward, ThreadCountsAgreeDeterministic) {
  auto e = GraphSageEncoder::initialize(cpu_config({8, 4}), 6);
  const std::size_t n = 3000;
  std::vector<Edge> edges = ring(n);
  // A second edge per node, reaching across the ring, gives each mean more than one neighbour to
  // add up.
  for (std::size_t i = 0; i < n; ++i) edges.emplace_back(i, (i * 37 + 11) % n);
  auto g = build_homogeneous_graph(n, edges);
  const auto rows = ramp(n, 6);
  std::vector<Rows> results;
  for (std::size_t threads : {1u, 8u}) {
    venlora::parallel::Pool pool(threads);
    // Training changes the encoder, so each thread count starts from its own copy of the same
    // initial weights.
    auto copy = *e;
    results.push_back(pool.run([&] { return copy.train(*g, rows); }).value());
  }
  // Floating-point sums depend on their grouping, so exact equality holds only if work is combined
  // the same way on 1 and 8 threads.
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace venlora::neural::graphsage

namespace venlora::neural::graphsage {
namespace {

TEST(GraphSageModelTag, ReadsTheThreeKinds) {
  // The blank before hetero is skipped like other JSON whitespace. The numbers are the order in
  // which the kinds are listed in the error below.
  for (auto [text, kind] : {std::pair{"\"homogeneous\"", 0u}, {" \"hetero\"", 1u}, {"\"hin_sage\"", 2u}}) {
    json::Reader r(text);
    auto got = read_graphsage_model_tag(r);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, kind);
  }
  // Matching is case-sensitive. Column 8 is the closing quote: six letters and two quotes.
  json::Reader r("\"HETERO\"");
  EXPECT_EQ(read_graphsage_model_tag(r).error().message(),
            "unknown variant `HETERO`, expected one of `homogeneous`, `hetero`, `hin_sage` at line 1 column 8");
}

}  // namespace
}  // namespace venlora::neural::graphsage

namespace venlora::neural::graphsage {
namespace {

TEST(GraphSageNegatives, CandidatesAreTheRemainderOfTheWholeDraw) {
  // 2^53 + 1 is the first whole number a double cannot hold. It would round to 2^53, whose
  // remainder by 2^53 is 0, whereas the whole-number result is 1.
  const std::uint64_t top = ~std::uint64_t{0}, p53 = std::uint64_t{1} << 53;
  struct Case {
    std::uint64_t z, n, node;
  };
  // Remainders worked by hand; each draw above 2^53 differs from the nearest
  // double in its low bits, which the remainder must keep.
  for (const Case& c : {Case{0, 1, 0}, Case{top, 2, 1}, Case{top, 64, 63}, Case{top, 100, 15},
                        Case{top - 1, 96, 62}, Case{std::uint64_t{1} << 63, 3, 2}, Case{p53 + 1, p53, 1},
                        Case{p53 + 1, 4, 1}, Case{top - 1, top, top - 1}, Case{top, top, 0},
                        Case{(std::uint64_t{1} << 60) + 7, 12, 11}})
    EXPECT_EQ(negative_candidate(c.z, c.n), c.node) << c.z << " mod " << c.n;
}

TEST(GraphSageNegatives, EveryNodeIsDrawnWithItsShare) {
  // The negative stream's draws: each node's count within 5 standard errors
  // of 1/n, whether or not n is a power of two or a multiple of one.
  constexpr std::uint64_t kDraws = 200000;
  for (std::uint64_t n : {std::uint64_t{64}, std::uint64_t{96}, std::uint64_t{100}}) {
    // The fixed seed makes the counts the same on every run, so the statistical bound cannot fail
    // by chance. Mixing in n gives each size its own stream.
    SplitMix64 stream(0xA2B2C2D2E2F21234ull ^ n);
    std::vector<std::uint64_t> counts(n, 0);
    for (std::uint64_t i = 0; i < kDraws; ++i) ++counts[negative_candidate(stream.next_u64(), n)];
    const double p = 1.0 / static_cast<double>(n), mean = kDraws * p;
    // This is the binomial standard error: for n = 100 the mean is 2000 and the error about 44.5,
    // so counts from 1778 to 2222 pass.
    const double se = std::sqrt(kDraws * p * (1.0 - p));
    for (std::uint64_t v = 0; v < n; ++v)
      EXPECT_LE(std::fabs(static_cast<double>(counts[v]) - mean), 5.0 * se) << "node " << v << " of " << n;
  }
}

}  // namespace
}  // namespace venlora::neural::graphsage
