// Where the neighbour means run, the 32-bit limits of the mean adjacencies,
// and the pair-node and metapath texts that Python cannot reach directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_device.hpp"
#include "neural/graph_features/directional.hpp"
#include "neural/graph_features/pair_nodes.hpp"

namespace venlora::neural::graph_features {
namespace {

// Gives the assertions below the full text, including the prefix for the error's kind.
std::string message_of(const NeuralError& e) { return e.message(); }

// E edges around a ring of 8 nodes with D-wide embeddings.
DirectionalFeatureInputs ring_inputs(std::size_t edges, std::size_t width) {
  DirectionalFeatureInputs in;
  in.node_count = 8;
  // The target depends only on e mod 8, so beyond eight edges the same pairs repeat: 0 to 1, 1 to
  // 4, 2 to 7 and so on. The edge count can thus grow the work while the graph stays at eight
  // nodes.
  for (std::size_t e = 0; e < edges; ++e) in.edges.emplace_back(e % 8, (e * 3 + 1) % 8);
  for (std::size_t i = 0; i < 8; ++i) {
    std::vector<float> row(width);
    // Values are quarters from -1.0 to 1.5, which a float holds exactly.
    for (std::size_t k = 0; k < width; ++k) row[k] = static_cast<float>((i * 7 + k * 3) % 11) * 0.25f - 1.0f;
    in.embeddings.push_back(row);
  }
  // The backend is chosen by name, so a test that expects the kernel to run needs a FakeDevice
  // alive during the call.
  in.backend = "webgpu";
  return in;
}

TEST(DirectionalFeatures, SmallWorkStaysOnTheCpuAndLargeWorkTakesTheDiffusionKernel) {
  struct Case {
    std::size_t edges, width;
    int device_calls;
  };
  // Work is edges times width, and the kernel takes over at 16384: 5461 * 3 = 16383 stays on the
  // CPU, while 4096 * 4 = 16384 is offloaded. An offloaded run makes two diffusion calls.
  for (const Case c : {Case{16383, 1, 0}, Case{16384, 1, 2}, Case{5461, 3, 0}, Case{4096, 4, 2}}) {
    // A new fake for each case starts its call count at zero.
    testing::FakeDevice device;
    auto on_device = compute_directional_features(ring_inputs(c.edges, c.width));
    ASSERT_TRUE(on_device.has_value()) << message_of(on_device.error());
    EXPECT_EQ(device.state->diffusion_calls, c.device_calls) << c.edges << " x " << c.width;
    // The fake kernel runs the CPU arithmetic, so the rows agree exactly.
    auto cpu_in = ring_inputs(c.edges, c.width);
    cpu_in.backend = "cpu";
    auto on_cpu = compute_directional_features(cpu_in);
    ASSERT_TRUE(on_cpu.has_value());
    EXPECT_EQ(on_device->rows, on_cpu->rows);
  }
}

TEST(DirectionalFeatures, AnUnknownBackendFailsEvenForTinyInputsAfterTheEdgeChecks) {
  // Two edges of width 1 are far below the offload limit, yet the backend name is still resolved.
  auto in = ring_inputs(2, 1);
  in.backend = "no-such-backend";
  auto r = compute_directional_features(in);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_invalid_argument());
  // Node 8 is the first id out of range for eight nodes. With both faults present the edge error
  // is reported, so edges are checked before the backend.
  in.edges.emplace_back(0, 8);
  EXPECT_EQ(message_of(compute_directional_features(in).error()),
            "invalid argument: edge endpoint must be in [0, node_count)");
}

TEST(DirectionalFeatures, AFailingKernelIsAnInvalidArgument) {
  testing::FakeDevice device;
  device.state->fail = true;
  // 16384 is the smallest work that reaches the kernel. Its failure is returned to the caller;
  // there is no fallback to the CPU.
  auto r = compute_directional_features(ring_inputs(16384, 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(message_of(r.error()), "invalid argument: fake device lost");
}

TEST(DirectionalFeatures, MeanAdjacencyRefusesIndicesBeyond32BitsBeforeSizingAnything) {
  // Cut to 32 bits, the index 2^32 + 1 would become 1 and look valid. Offsets for this many nodes
  // would need over 16 GiB at four bytes each, so the refusal has to come before any allocation.
  const std::uint64_t wide = std::uint64_t{1} << 32;
  const std::vector<NodePair> forward{{0, wide + 1}};
  auto f = build_mean_adjacency(wide + 2, forward, false);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(message_of(f.error()), "invalid argument: graph node index exceeds u32");
  // Reversing swaps the endpoints, so the oversized index is again the column.
  const std::vector<NodePair> backward{{wide + 1, 0}};
  auto b = build_mean_adjacency(wide + 2, backward, true);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(message_of(b.error()), "invalid argument: graph node index exceeds u32");
}

TEST(DirectionalFeatures, MeanAdjacencyRowsFollowEdgeOrderWithEqualWeights) {
  const std::vector<NodePair> edges{{2, 0}, {0, 1}, {2, 2}, {0, 2}, {2, 1}};
  auto f = build_mean_adjacency(3, edges, false);
  ASSERT_TRUE(f.has_value());
  // Row 1 has no outgoing edge and shows as the repeated offset 2. Row 2 keeps its columns as 0,
  // 2, 1, in edge order and unsorted, and each weight is one over the row's length.
  EXPECT_EQ(f->row_offsets, (std::vector<std::uint32_t>{0, 2, 2, 5}));
  EXPECT_EQ(f->columns, (std::vector<std::uint32_t>{1, 2, 0, 2, 1}));
  EXPECT_EQ(f->weights, (std::vector<float>{0.5f, 0.5f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}));
  auto r = build_mean_adjacency(3, edges, true);
  ASSERT_TRUE(r.has_value());
  // With the direction reversed, rows are targets: node 1 is reached from 0 and then 2, giving
  // columns 0, 2 at offsets 1 to 3.
  EXPECT_EQ(r->row_offsets, (std::vector<std::uint32_t>{0, 1, 3, 5}));
  EXPECT_EQ(r->columns, (std::vector<std::uint32_t>{2, 0, 2, 2, 0}));
}

TEST(PairNodes, ChecksComeInOrder) {
  // All three names start empty and are filled one by one, so each message shows which check comes
  // next. The settings are refused even when the first argument is empty.
  PairNodeSettings s;
  s.source_to_pair_relation = "";
  s.pair_to_target_relation = "";
  s.pair_node_prefix = "";
  const std::vector<std::string> texts{"invalid argument: source_to_pair_relation must be non-empty",
                                       "invalid argument: pair_to_target_relation must be non-empty",
                                       "invalid argument: pair_node_prefix must be non-empty"};
  EXPECT_EQ(message_of(materialize_source_target_pair_nodes({}, s).error()), texts[0]);
  s.source_to_pair_relation = "a";
  EXPECT_EQ(message_of(materialize_source_target_pair_nodes({}, s).error()), texts[1]);
  s.pair_to_target_relation = "b";
  EXPECT_EQ(message_of(materialize_source_target_pair_nodes({}, s).error()), texts[2]);
}

TEST(Metapath, TheMissingTripleIsQuotedAndEscaped) {
  const std::vector<std::string> steps{"us\"er", "bu\\ys", "it\nem"};
  // The schema is empty, so the first triple is already missing. Its parts are quoted in the
  // message, with the newline written as a backslash and n, which keeps the error on one line.
  auto r = validate_directed_metapath(steps, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(message_of(r.error()),
            "invalid argument: metapath edge (\"us\\\"er\", \"bu\\\\ys\", \"it\\nem\") is not in schema");
}

}  // namespace
}  // namespace venlora::neural::graph_features
