/*
 * Checks the STAEformer forecaster against hand-worked values, from its attention readout up to
 * fit, predict, score and the JSON round trip. The helpers build a ring graph, a sine wave and a
 * config, which the tests pass through `frame_of` into `fit`; a fit has to succeed before its
 * queries, keys and weights are read. The last test runs the same window on the CPU and on a fake
 * device, whose shared state counts diffusion calls and can be set to fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_device.hpp"
#include "geo_st/networks/staeformer.hpp"
#include "geo_st/networks/staeformer_json.hpp"
#include "network_fixtures.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;
using namespace venlora::geo_st::network_fixtures;

namespace {

// A ring 0 -> 1 -> ... -> n-1 -> 0 with unit weights.
CsrAdjacency unit_ring(std::uint64_t n) {
  CsrAdjacency a;
  // The bound is inclusive because row pointers need n + 1 entries: for n = 3 they are 0, 1, 2, 3,
  // which gives each row exactly one edge.
  for (std::uint64_t i = 0; i <= n; ++i) a.indptr.push_back(i);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The modulo closes the ring: for n = 3 the targets are 1, 2, 0.
    a.indices.push_back((i + 1) % n);
    a.data.push_back(1.0);
  }
  return a;
}

// The shared wave without its per-node tilt.
Rows plain_wave(std::size_t t_count, std::size_t n) {
  Rows r(t_count, std::vector<double>(n));
  for (std::size_t t = 0; t < t_count; ++t)
    for (std::size_t i = 0; i < n; ++i) r[t][i] = std::sin(0.3 * static_cast<double>(t) + 0.7 * static_cast<double>(i));
  return r;
}

STAEformerConfig staeformer_config(std::uint64_t lookback = 8, std::uint64_t heads = 4, ComputeBackendSelection b = kCpu) {
  STAEformerConfig c;
  c.lookback = lookback;
  c.attention_heads = heads;
  c.backend = std::move(b);
  return c;
}

}  // namespace

TEST(STAEformer, AttentionReadout) {
  EXPECT_EQ(attention_readout({}, std::vector<double>{1.0}, std::vector<double>{1.0}), 0.0);
  // The query has two entries, so the third state 3.0 and its key 9.0 must not reach the result.
  const std::vector<double> s{1.0, 2.0, 3.0}, q{0.5, -0.5}, k{0.0, 0.1, 9.0};
  // Each score is tanh(state * query + key): 1.0 * 0.5 + 0.0 = 0.5 and 2.0 * -0.5 + 0.1 = -0.9.
  // Taking the larger score z off both makes the largest exponent 0, and the weighted mean of 1.0
  // and 2.0 comes to about 1.235.
  const double a = std::tanh(0.5), b = std::tanh(-1.0 + 0.1), z = std::max(a, b);
  const double ea = std::exp(a - z), eb = std::exp(b - z), sum = ea + eb;
  EXPECT_EQ(attention_readout(s, q, k), ea / sum * 1.0 + eb / sum * 2.0);
}

TEST(STAEformer, HeadsConstantTargetAndScore) {
  STAEformerForecaster m = *STAEformerForecaster::create(staeformer_config(8, 4));
  // With a lookback of 8 even a horizon of 1 makes the sum 9, and 9 rows do not exceed it.
  EXPECT_EQ(error_of(m.fit(frame_of(plain_wave(9, 3), unit_ring(3), 1))),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  ASSERT_TRUE(m.fit(frame_of(Rows(11, std::vector<double>(3, 5.0)), unit_ring(3), 2)));
  EXPECT_EQ(m.spatial_weights, (std::vector<double>{0.5, 0.75, 1.0, 1.25}));
  ASSERT_EQ(m.temporal_queries.size(), 4u);
  std::uint64_t state = kSTAEformerKeySeed;
  // One step of the generator from the key seed; the unsigned product wraps modulo 2^64, which the
  // expected draw depends on.
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // The top 53 bits convert to a double exactly and scale to [0, 1), then to [-1, 1), and the
  // division by sqrt(8) leaves about ±0.354.
  EXPECT_EQ(m.temporal_keys[0][0], (2.0 * (static_cast<double>(state >> 11) * 0x1.0p-53) - 1.0) / std::sqrt(8.0));
  for (const auto& row : m.temporal_queries)
    for (double v : row) EXPECT_TRUE(v >= -1 / std::sqrt(8.0) && v < 1 / std::sqrt(8.0));
  const auto p = m.predict(3);
  ASSERT_TRUE(p);
  for (const auto& row : *p) EXPECT_EQ(row, std::vector<double>(3, 5.0));
  EXPECT_EQ(error_of(m.score({})), "invalid graph temporal frame: actual horizon cannot be empty");
  // The actual row has two values where the model was fitted on three nodes.
  EXPECT_EQ(error_of(m.score({{5.0, 5.0}})),
            "invalid graph temporal frame: prediction and actual rows must have the same width");
}

TEST(STAEformer, DamagedRecordsAreRefused) {
  STAEformerForecaster m = *STAEformerForecaster::create(staeformer_config(3, 2));
  ASSERT_TRUE(m.fit(frame_of(plain_wave(12, 4), unit_ring(4), 2)));
  // Each entry pairs the start of the expected message with an edit that breaks one stored field.
  // The adjacency case writes index 4, one past the last of the four nodes 0 to 3.
  const std::vector<std::pair<std::string, std::function<void(STAEformerForecaster&)>>> damage{
      {"stored history rows have the wrong width", [](auto& d) { d.history[2].pop_back(); }},
      {"stored adjacency does not fit the node ids", [](auto& d) { d.adjacency->indices[1] = 4; }},
      {"stored temporal_keys has the wrong number of rows", [](auto& d) { d.temporal_keys.pop_back(); }},
      {"stored temporal_queries rows have the wrong width", [](auto& d) { d.temporal_queries[0].pop_back(); }},
      {"stored spatial_weights must hold one value per head", [](auto& d) { d.spatial_weights.pop_back(); }},
      {"stored weights rows have the wrong width", [](auto& d) { d.weights[1].pop_back(); }},
      {"lookback, attention_heads, hidden_size, and epochs must be positive", [](auto& d) { d.config.lookback = 0; }},
  };
  for (const auto& [message, edit] : damage) {
    // A new copy for each case keeps one edit from hiding behind another, and leaves `m` intact
    // for the round trip below.
    STAEformerForecaster d = m;
    edit(d);
    const std::string e = error_of(d.predict(3));
    // `rfind` from position 0 is a prefix test, so the message may carry further detail after the
    // expected words.
    EXPECT_EQ(e.rfind("invalid graph temporal frame: " + message, 0), 0u) << message << " -> " << e;
  }
  const auto text = *staeformer_to_json(m);
  EXPECT_EQ(*staeformer_to_json(*staeformer_from_json(text)), text);
}

TEST(STAEformer, NeighbourRowsOnTheDeviceFromSixteenThousandThreeHundredEightyFourCells) {
  FakeDevice device;
  // N x L: 5,461 x 3 = 16,383 stays on the CPU; 4,096 x 4 = 16,384 goes to the device.
  for (auto [n, l] : {std::pair<std::uint64_t, std::uint64_t>{5461, 3}, {4096, 4}}) {
    const auto c = staeformer_config(l, 2, device.selection());
    STAEformerForecaster probe = *STAEformerForecaster::create(staeformer_config(l, 2));
    // Three nodes keep this fit small. Its queries, keys and weights are then applied to windows
    // of n nodes, so their shapes must not depend on the node count.
    ASSERT_TRUE(probe.fit(frame_of(plain_wave(l + 2, 3), unit_ring(3))));
    const auto window = plain_wave(l, n);
    const auto a = unit_ring(n).row_normalized();
    const int before = device.state->diffusion_calls;
    const auto dev = staeformer_window_features(c, probe.temporal_queries, probe.temporal_keys,
                                                probe.spatial_weights, window, a);
    const auto cpu = staeformer_window_features(staeformer_config(l, 2), probe.temporal_queries, probe.temporal_keys,
                                                probe.spatial_weights, window, a);
    ASSERT_TRUE(dev && cpu);
    // The counter is shared by both loop passes, hence the difference: no call for 16,383 cells
    // and a single one for 16,384, even with two heads.
    EXPECT_EQ(device.state->diffusion_calls - before, n == 4096 ? 1 : 0);
    for (std::size_t i = 0; i < cpu->size(); i += 101) EXPECT_NEAR((*dev)[i], (*cpu)[i], 1e-5);
  }
  device.state->fail = true;
  STAEformerForecaster m = *STAEformerForecaster::create(staeformer_config(4, 2, device.selection()));
  // 4,096 nodes with a lookback of 4 reach the device threshold, so the device error must come
  // back from `fit` without a fallback to the CPU, and the model must stay unfitted.
  EXPECT_EQ(error_of(m.fit(frame_of(plain_wave(6, 4096), unit_ring(4096)))), "invalid compute backend: fake device lost");
  EXPECT_TRUE(m.temporal_queries.empty());
}
