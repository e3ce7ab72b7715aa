/*
 * Checks the Graph WaveNet forecaster, starting with the features it builds from a window and
 * ending with fit, predict, score and stored records. Feature tests use tiny graphs whose values
 * can be worked out by hand and compare them exactly. Each node owns a block of 3 + 4 x depth
 * features, so offsets into the flat result depend on both node and depth. The last test counts
 * fake device calls on both sides of a size threshold, then makes the device fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_device.hpp"
#include "geo_st/networks/graph_wavenet.hpp"
#include "geo_st/networks/graph_wavenet_json.hpp"
#include "network_fixtures.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;
using namespace venlora::geo_st::network_fixtures;

namespace {

GraphWaveNetConfig wavenet_config(std::uint64_t lookback = 8, std::uint64_t depth = 3, ComputeBackendSelection b = kCpu) {
  GraphWaveNetConfig c;
  c.lookback = lookback;
  c.dilation_depth = depth;
  c.backend = std::move(b);
  return c;
}

// Expected gates are compared exactly, so even an equivalent formula with different rounding could
// fail the tests.
double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

}  // namespace

TEST(GraphWaveNet, TapsOfAnEightRowWindow) {
  // One node with a self-loop of weight 1: every diffusion equals its tap.
  const CsrAdjacency self{{0, 1}, {0}, {1.0}};
  Rows window;
  // Squares make each step between rows different, so reading a wrong row changes the result.
  for (int t = 0; t < 8; ++t) window.push_back({static_cast<double>(t * t)});
  const auto f = *graph_wavenet_window_features(wavenet_config(), window, self);
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(f[0], 49.0);
  EXPECT_EQ(f[1], 49.0);
  EXPECT_EQ(f[2], 1.0);
  // Dilated taps from rows 7, 6 and 4; previous values from rows 6, 5 and 3.
  const int at[3] = {7, 6, 4}, prev[3] = {6, 5, 3};
  for (int k = 0; k < 3; ++k) {
    const double x = at[k] * at[k], y = prev[k] * prev[k];
    EXPECT_EQ(f[3 + 4 * k], std::tanh(x + x) * sigmoid(x - y)) << k;
    EXPECT_EQ(f[4 + 4 * k], x);
    EXPECT_EQ(f[5 + 4 * k], x);
    EXPECT_EQ(f[6 + 4 * k], x - y);
  }
}

TEST(GraphWaveNet, OneRowWindowGates) {
  // Two nodes, 0 -> 1 with weight 2: node 1 has no edges, so its diffusion is 0.
  const CsrAdjacency a{{0, 1, 1}, {1}, {2.0}};
  const auto f = *graph_wavenet_window_features(wavenet_config(1, 2), Rows{{0.5, -0.25}}, a);
  // Depth 2 gives 3 + 4 x 2 = 11 features per node, so 22 in all, and node 1 starts at offset 11.
  ASSERT_EQ(f.size(), 22u);
  for (int k = 0; k < 2; ++k) {
    // With one row, the previous value falls back to that same row. The difference is 0 and the
    // gate is sigmoid(0) = 0.5. Node 0 gathers from its target: 2 x -0.25 cancels its own 0.5.
    EXPECT_EQ(f[3 + 4 * k], std::tanh(0.5 + 2.0 * -0.25) * 0.5);
    EXPECT_EQ(f[6 + 4 * k], 0.0);
    EXPECT_EQ(f[11 + 3 + 4 * k], std::tanh(-0.25) * 0.5);
  }
}

TEST(GraphWaveNet, FitLengthAndConstantTarget) {
  GraphWaveNetForecaster m = *GraphWaveNetForecaster::create(wavenet_config(3, 2));
  // Lookback 3 plus horizon 2 is 5, and the length must exceed it.
  EXPECT_EQ(error_of(m.fit(frame_of(wave(5, 3), ring(3), 2))),
            "invalid graph temporal frame: target length must exceed lookback plus horizon");
  ASSERT_TRUE(m.fit(frame_of(Rows(7, std::vector<double>(3, 5.0)), ring(3), 2)));
  // No spread leaves the scale at its floor, so standardized values are 0 and forecasts return
  // exactly to 5.
  EXPECT_EQ(m.target_scale, 1e-6);
  const auto p = m.predict(4);
  ASSERT_TRUE(p);
  for (const auto& row : *p) EXPECT_EQ(row, std::vector<double>(3, 5.0));
  // The number of rows given to score becomes the forecast length, so no rows means a horizon of
  // zero.
  EXPECT_EQ(error_of(m.score({})), "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(error_of(m.score({{1.0, 2.0}})),
            "invalid graph temporal frame: prediction and actual rows must have the same width");
  EXPECT_EQ(*m.score({{5.0, 5.0, 5.0}}), 0.0);
}

TEST(GraphWaveNet, DamagedRecordsAreRefused) {
  GraphWaveNetForecaster m = *GraphWaveNetForecaster::create(wavenet_config(3, 2));
  ASSERT_TRUE(m.fit(frame_of(wave(12, 4), ring(4), 2)));
  const std::vector<std::pair<std::string, std::function<void(GraphWaveNetForecaster&)>>> damage{
      {"stored history rows have the wrong width", [](auto& d) { d.history[2].pop_back(); }},
      {"stored adjacency does not fit the node ids", [](auto& d) { d.adjacency->indices[1] = 4; }},
      {"stored weights rows have the wrong width", [](auto& d) { d.weights[0].pop_back(); }},
      {"stored history must hold at least lookback rows", [](auto& d) { d.history.resize(2); }},
      {"lookback, dilation_depth, hidden_size, and epochs must be positive", [](auto& d) { d.config.lookback = 0; }},
      {"stored intercepts must have one value per weight row", [](auto& d) { d.intercepts.clear(); }},
  };
  for (const auto& [message, edit] : damage) {
    // Edits act on a copy, which leaves m intact for the next case and for the round trip below.
    GraphWaveNetForecaster d = m;
    edit(d);
    const std::string e = error_of(d.predict(3));
    EXPECT_EQ(e.rfind("invalid graph temporal frame: " + message, 0), 0u) << message << " -> " << e;
  }
  const auto text = *graph_wavenet_to_json(m);
  EXPECT_EQ(*graph_wavenet_to_json(*graph_wavenet_from_json(text)), text);
}

TEST(GraphWaveNet, DiffusionOnTheDeviceFromSixteenThousandThreeHundredEightyFourCells) {
  FakeDevice device;
  // N x (D + 1): 5,461 x 3 = 16,383 stays on the CPU; 4,096 x 4 = 16,384 goes to the device.
  for (auto [n, depth] : {std::pair<std::uint64_t, std::uint64_t>{5461, 2}, {4096, 3}}) {
    const auto window = wave(4, n);
    const auto a = ring(n).row_normalized();
    const int before = device.state->diffusion_calls;
    const auto dev = graph_wavenet_window_features(wavenet_config(4, depth, device.selection()), window, a);
    const auto cpu = graph_wavenet_window_features(wavenet_config(4, depth), window, a);
    ASSERT_TRUE(dev && cpu);
    // One call carries the last value and all taps together as D + 1 columns.
    EXPECT_EQ(device.state->diffusion_calls - before, n == 4096 ? 1 : 0);
    for (std::size_t i = 0; i < cpu->size(); i += 101) EXPECT_NEAR((*dev)[i], (*cpu)[i], 1e-5);
  }
  device.state->fail = true;
  // Depth 3 on 4,096 nodes reaches 16,384 cells, so this fit must use the failing device.
  GraphWaveNetForecaster m = *GraphWaveNetForecaster::create(wavenet_config(2, 3, device.selection()));
  EXPECT_EQ(error_of(m.fit(frame_of(wave(5, 4096), ring(4096)))), "invalid compute backend: fake device lost");
  EXPECT_TRUE(m.weights.empty());
}
