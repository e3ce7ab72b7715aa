/*
 * Covers the delay-aware graph model in two layers: the delayed signal computed over edges, and
 * the transformer that fits three coefficients and forecasts with them. The signal is prepared
 * once from edges, weights and delays, then computed per time step, on the CPU or on a fake
 * device. Model tests follow a record through fit, predict, score and JSON, and check that damaged
 * or unreadable records are refused with exact messages. Device tests sit on either side of a size
 * threshold and read the shared call counters before and after the step they measure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_device.hpp"
#include "geo_st/networks/delay_aware.hpp"
#include "geo_st/networks/delay_aware_json.hpp"
#include "network_fixtures.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;
using namespace venlora::geo_st::network_fixtures;

namespace {

// With an empty prior, a fit accepts a graph of any positive edge count; a non-empty one must have
// one delay per edge. The result of create is dereferenced unchecked, so arguments must be valid.
DelayAwareGraphTransformer delay_aware_model(std::vector<std::uint64_t> prior = {}, std::uint64_t horizon = 1,
                                             ComputeBackendSelection backend = kCpu) {
  DelayAwareGraphConfig c;
  c.horizon = horizon;
  c.edge_delay_prior = std::move(prior);
  c.backend = std::move(backend);
  return *DelayAwareGraphTransformer::create(std::move(c));
}

}  // namespace

TEST(DelaySignal, CpuFormulaAndZeroWeightNodes) {
  // Edges 0->2 (w 2, delay 1), 1->2 (w -1, delay 2), 0->1 (w 0, delay 1); node 0 has no incoming edge.
  const std::vector<Edge> edges{{0, 2}, {1, 2}, {0, 1}};
  const std::vector<double> w{2.0, -1.0, 0.0};
  const std::vector<std::uint64_t> d{1, 2, 1};
  auto s = DelayedSignal::prepare(edges, w, d, 3, kCpu);
  ASSERT_TRUE(s.has_value());
  const Rows rows{{1.0, 10.0, 100.0}, {2.0, 20.0, 200.0}, {3.0, 30.0, 300.0}};
  std::vector<double> g;
  // At time t, delay d reads row t + 1 - d: delay 1 reads row 2 and delay 2 reads row 1. The
  // divisor is the sum of absolute weights, 2 + 1 = 3, so the negative weight can't cancel it. The
  // result is (6 - 20) / 3 = -14 / 3.
  ASSERT_TRUE(s->compute(rows, 2, g).has_value());
  // Node 2 at t = 2: (2 * row2[0] + (-1) * row1[1]) / 3; node 1's weights sum to 0: left as accumulated.
  EXPECT_EQ(g, (std::vector<double>{0.0, 0.0, (3.0 * 2.0 + 20.0 * -1.0) / 3.0}));
  // Rows before the first read row 0.
  ASSERT_TRUE(s->compute(rows, 0, g).has_value());
  // Delay 2 at t = 0 would point to row -1 and takes row 0 instead, giving (2 - 10) / 3 = -8 / 3.
  EXPECT_EQ(g[2], (1.0 * 2.0 + 10.0 * -1.0) / 3.0);
}

TEST(DelaySignal, AcceleratedFromSixteenThousandThreeHundredEightyFourEdges) {
  FakeDevice device;
  for (std::uint64_t n : {16383u, 16384u}) {
    const CsrAdjacency a = ring(n);
    std::vector<Edge> edges;
    // In a ring, row i holds exactly one edge, so entry i of the indices is the target of node i.
    for (std::uint64_t i = 0; i < n; ++i) edges.emplace_back(i, a.indices[i]);
    std::vector<std::uint64_t> delays(n);
    // Delays cycle through 1, 2 and 3, giving three groups of edges for the device.
    for (std::uint64_t i = 0; i < n; ++i) delays[i] = 1 + i % 3;
    Rows rows = wave(4, n);
    auto cpu = DelayedSignal::prepare(edges, a.data, delays, n, kCpu);
    auto acc = DelayedSignal::prepare(edges, a.data, delays, n, device.selection());
    ASSERT_TRUE(cpu && acc);
    EXPECT_FALSE(cpu->accelerated());
    EXPECT_EQ(acc->accelerated(), n == 16384);
    // The count is taken after both prepare calls, so only the work done by compute is measured.
    const int before = device.state->diffusion_calls;
    std::vector<double> g_cpu, g_acc;
    ASSERT_TRUE(cpu->compute(rows, 3, g_cpu).has_value());
    ASSERT_TRUE(acc->compute(rows, 3, g_acc).has_value());
    // One diffusion per distinct delay on the device, none below the threshold.
    EXPECT_EQ(device.state->diffusion_calls - before, n == 16384 ? 3 : 0);
    ASSERT_EQ(g_cpu.size(), g_acc.size());
    // Values grow with the node index, up to about 164 here, so the tolerance scales with the size
    // of the value.
    for (std::size_t i = 0; i < g_cpu.size(); ++i) EXPECT_NEAR(g_acc[i], g_cpu[i], 1e-6 * (1 + std::fabs(g_cpu[i])));
  }
  device.state->fail = true;
  const CsrAdjacency a = ring(16384);
  std::vector<Edge> edges;
  for (std::uint64_t i = 0; i < 16384; ++i) edges.emplace_back(i, a.indices[i]);
  auto acc = DelayedSignal::prepare(edges, a.data, std::vector<std::uint64_t>(16384, 1), 16384, device.selection());
  std::vector<double> g;
  // The device failure is reported by compute as an error result, with the device's own text kept
  // in it.
  EXPECT_EQ(error_of(acc->compute(wave(2, 16384), 1, g)), "invalid compute backend: fake device lost");
}

TEST(DelayAware, ConstructionRulesInOrder) {
  DelayAwareGraphConfig c;
  // Both the horizon and the ridge are invalid, so the message shows that the horizon is checked
  // first.
  c.horizon = 0;
  c.ridge = -1.0;
  EXPECT_EQ(DelayAwareGraphTransformer::create(c).error().message(),
            "invalid graph temporal frame: horizon must be positive");
  const auto m = delay_aware_model();
  EXPECT_TRUE(m.coefficients.empty());
  EXPECT_EQ(m.target_scale, 1.0);
  // An unfitted model still gives a report, with a zero coefficient and no delays, rather than an
  // error.
  EXPECT_EQ(write_edge_delay_sensitivity(m.edge_delay_sensitivity()),
            R"({"graph_signal_coefficient":0.0,"delay_counts":[]})");
  EXPECT_EQ(*delay_aware_to_json(m),
            R"({"config":{"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":{"requested":"cpu","selected":"cpu","available":["cpu"]}},)"
            R"("node_ids":[],"frequency":"","edges":[],"edge_weights":[],"coefficients":[],"history":[],"target_mean":0.0,"target_scale":1.0})");
}

TEST(DelayAware, FitLengthsAndDelays) {
  // Three edges, delays {1, 3, 3}, horizon 2: 5 rows refused, 6 fit.
  auto m = delay_aware_model({1, 3, 3}, 2);
  CsrAdjacency a{{0, 1, 2, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}};
  // The longest delay plus the horizon is 3 + 2 = 5, and the length must exceed it, so five rows
  // are one short.
  EXPECT_EQ(error_of(m.fit(frame_of(wave(5, 3), a, 2))),
            "invalid graph temporal frame: target length must exceed maximum edge delay plus horizon");
  EXPECT_TRUE(m.coefficients.empty());
  ASSERT_EQ(error_of(m.fit(frame_of(wave(6, 3), a, 2))), "");
  EXPECT_EQ(m.coefficients.size(), 3u);
  // Edges are kept as source and target in the order of the sparse rows. The delay prior is
  // matched to them by position, so this order decides which edge gets which delay.
  EXPECT_EQ(m.edges, (std::vector<Edge>{{0, 1}, {1, 2}, {2, 0}}));
  auto wrong = delay_aware_model({1, 2});
  EXPECT_EQ(error_of(wrong.fit(frame_of(wave(6, 3), a))),
            "invalid graph temporal frame: edge_delay_prior must match edge count");
  // All row offsets are zero, so the graph has three nodes and no edge to carry a signal.
  EXPECT_EQ(error_of(delay_aware_model().fit(frame_of(wave(6, 3), CsrAdjacency{{0, 0, 0, 0}, {}, {}}))),
            "invalid graph temporal frame: delay-aware graph transformer requires at least one directed edge");
  auto sensitivity = delay_aware_model({2, 1, 2});
  ASSERT_EQ(error_of(sensitivity.fit(frame_of(wave(8, 3), a))), "");
  // Pairs hold a delay and its number of edges, sorted by delay: one edge with delay 1, two with
  // delay 2.
  EXPECT_EQ(sensitivity.edge_delay_sensitivity().delay_counts,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {2, 2}}));
}

TEST(DelayAware, AFailedFitKeepsThePreviousState) {
  FakeDevice device;
  auto m = delay_aware_model({}, 1, device.selection());
  // The graph has 16,384 edges, just enough for the signal to run on the device, so the failure
  // set below reaches the second fit.
  const CsrAdjacency big = ring(16384);
  ASSERT_EQ(error_of(m.fit(frame_of(wave(5, 16384), big))), "");
  const auto fitted = m.coefficients;
  device.state->fail = true;
  EXPECT_EQ(error_of(m.fit(frame_of(wave(6, 16384), big))), "invalid compute backend: fake device lost");
  EXPECT_EQ(m.coefficients, fitted);
  // Five rows are the first fit's history. Six would mean that the failed fit had already replaced
  // part of the state.
  EXPECT_EQ(m.history.size(), 5u);
}

TEST(DelayAware, PredictionScoresOnTheDeviceFromEightThousandOneHundredNinetyTwoNodes) {
  FakeDevice device;
  for (std::uint64_t n : {8191u, 8192u}) {
    auto m = delay_aware_model({}, 1, device.selection());
    ASSERT_EQ(error_of(m.fit(frame_of(wave(4, n), ring(n)))), "");
    // Counting starts after the fit, so the difference is predict's alone: one affine call for
    // each of the two steps.
    const int before = device.state->affine_calls;
    auto p = m.predict(2);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(device.state->affine_calls - before, n == 8192 ? 2 : 0);
    // Both paths give what the CPU model gives (ring(n) stays below the diffusion threshold).
    auto cpu = delay_aware_model();
    ASSERT_EQ(error_of(cpu.fit(frame_of(wave(4, n), ring(n)))), "");
    auto q = cpu.predict(2);
    for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ((*p)[1][i], (*q)[1][i]);
  }
}

TEST(DelayAware, RoundingKeepsHugeValues) {
  // A constant target: coefficients 0, every forecast the mean at 12 decimals.
  auto m = delay_aware_model();
  CsrAdjacency a{{0, 1, 2}, {1, 0}, {1.0, 1.0}};
  ASSERT_EQ(error_of(m.fit(frame_of(Rows(4, {1.23456789012345, 1.23456789012345}), a))), "");
  // The input has 14 decimals and the forecast keeps 12, so the trailing 45 is dropped.
  EXPECT_EQ((*m.predict(1))[0], (std::vector<double>{1.234567890123, 1.234567890123}));
  // 2^985 (about 3.2e296) sums and averages exactly, but times 10^12 it overflows.
  const double huge = std::ldexp(1.0, 985);
  // The eight equal cells sum to 2^988, still within range, so the mean is exact. Scaling by 10^12
  // to round would give about 3.2e308, above the largest double, so the value must come back
  // unrounded.
  ASSERT_EQ(error_of(m.fit(frame_of(Rows(4, {huge, huge}), a))), "");
  EXPECT_EQ((*m.predict(1))[0][0], huge);
}

TEST(DelayAware, DamagedRecordsAreRefusedBeforeUse) {
  auto fitted = delay_aware_model();
  CsrAdjacency a{{0, 1, 2, 3}, {1, 2, 0}, {1.0, 0.5, 2.0}};
  ASSERT_EQ(error_of(fitted.fit(frame_of(wave(10, 3), a))), "");
  const std::string prefix = "invalid graph temporal frame: ";
  struct Case {
    const char* what;
    void (*damage)(DelayAwareGraphTransformer&);
    const char* message;
  };
  // The expected messages also fix the order of the checks. Dropping a node id leaves both an edge
  // to node 2 and rows that are too wide for two nodes, and the edge is reported. Clearing edges
  // and weights together keeps their lengths equal, so the rule on nonzero length is what refuses
  // it.
  const Case cases[] = {
      {"zero delay", [](auto& m) { m.config.edge_delay_prior = {1, 0, 1}; }, "edge_delay_prior values must be positive"},
      {"negative ridge", [](auto& m) { m.config.ridge = -1.0; }, "ridge must be finite and non-negative"},
      {"prior of another length", [](auto& m) { m.config.edge_delay_prior = {1, 1}; },
       "edge_delay_prior must match edge count"},
      {"two coefficients", [](auto& m) { m.coefficients.pop_back(); }, "stored model must hold exactly three coefficients"},
      {"fewer weights", [](auto& m) { m.edge_weights.pop_back(); },
       "stored edges and edge weights must have the same nonzero length"},
      {"no edges", [](auto& m) { m.edges.clear(); m.edge_weights.clear(); },
       "stored edges and edge weights must have the same nonzero length"},
      {"edge beyond the rows", [](auto& m) { m.edges[1].second = 3; }, "stored edge endpoints must be below the node count"},
      {"short row", [](auto& m) { m.history[4].pop_back(); }, "stored history must have one row of one value per node"},
      {"no history", [](auto& m) { m.history.clear(); }, "stored history must have one row of one value per node"},
      {"fewer node ids", [](auto& m) { m.node_ids.pop_back(); }, "stored edge endpoints must be below the node count"},
      {"zero scale", [](auto& m) { m.target_scale = 0.0; }, "stored target scale must be positive"},
  };
  for (const auto& c : cases) {
    // Every case starts from the fitted model again, so each damage is tested alone.
    auto m = fitted;
    c.damage(m);
    auto p = m.predict(2);
    ASSERT_FALSE(p.has_value()) << c.what;
    EXPECT_EQ(p.error().message(), prefix + c.message) << c.what;
    // Scoring relies on the same stored fields as predicting, so it must refuse the record in the
    // same words.
    EXPECT_EQ(m.score({{1.0, 2.0, 3.0}}).error().message(), prefix + c.message) << c.what;
  }
  // The report never fails: a prior of another length gives no delay counts.
  auto m = fitted;
  m.config.edge_delay_prior = {1, 1};
  EXPECT_TRUE(m.edge_delay_sensitivity().delay_counts.empty());
  // A read configuration is held to the constructor's rules before a fit.
  m.config.edge_delay_prior = {0, 1, 1};
  EXPECT_EQ(error_of(m.fit(frame_of(wave(10, 3), a))), prefix + "edge_delay_prior values must be positive");
  // Absurd forecast lengths are refused before anything is allocated.
  EXPECT_EQ(fitted.predict(UINT64_MAX).error().message(), prefix + "prediction horizon is too large");
}

TEST(DelayAware, PredictAndScoreChecks) {
  auto m = delay_aware_model();
  EXPECT_EQ(m.predict(0).error().message(), "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(m.predict(3).error().message(), "model must be fit before prediction");
  // The model is still unfitted here, so the empty input is reported before the missing fit.
  EXPECT_EQ(m.score({}).error().message(), "invalid graph temporal frame: actual must contain at least one row");
  CsrAdjacency a{{0, 1, 2}, {1, 0}, {1.0, 1.0}};
  ASSERT_EQ(error_of(m.fit(frame_of(wave(6, 2), a))), "");
  const Rows p = *m.predict(2);
  // The model's own forecast serves as the actual values, so the error must be exactly zero.
  EXPECT_EQ(*m.score(p), 0.0);
  // The second row has one value for two nodes; a matching first row must not let it through.
  EXPECT_EQ(m.score({p[0], {1.0}}).error().message(),
            "invalid graph temporal frame: prediction and actual row widths must match");
}

TEST(DelayAwareRecord, RoundTripsAndRefusals) {
  auto m = delay_aware_model({1, 2});
  CsrAdjacency a{{0, 1, 2}, {1, 0}, {1.0, 0.5}};
  ASSERT_EQ(error_of(m.fit(frame_of(wave(8, 2), a))), "");
  const std::string text = *delay_aware_to_json(m);
  auto back = delay_aware_from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*delay_aware_to_json(*back), text);
  EXPECT_EQ(back->coefficients, m.coefficients);
  EXPECT_EQ(back->history, m.history);
  struct Case {
    std::string text;
    const char* message;
  };
  // The backend is given as an array here, which the reader accepts by position in place of named
  // members.
  const std::string cfg = R"({"horizon":1,"edge_delay_prior":[],"ridge":1e-6,"backend":["cpu","cpu",["cpu"]]})";
  // The second text lacks both edges and history, and the edges are named. Its column, 189, is the
  // closing brace, where the absence becomes certain. The array forms show that a record may also
  // be read by position, with a missing ninth element and a pair that is too short or too long
  // each refused.
  const Case cases[] = {
      {"{}", "missing field `config` at line 1 column 2"},
      {R"({"config":)" + cfg + R"(,"node_ids":[],"frequency":"","edge_weights":[],"coefficients":[],"target_mean":0,"target_scale":1})",
       "missing field `edges` at line 1 column 189"},
      {"[" + cfg + R"(,[],"",[],[],[],[],0.0])",
       "invalid length 8, expected struct DelayAwareGraphTransformer with 9 elements at line 1 column 104"},
      {"[" + cfg + R"(,[],"",[[3]],[],[],[],0.0,1.0])", "invalid length 1, expected a tuple of size 2 at line 1 column 92"},
      {"[" + cfg + R"(,[],"",[[3,4,5]],[],[],[],0.0,1.0])", "trailing characters at line 1 column 95"},
      {"[" + cfg + R"(,[],"",[],[],[],[],null,1.0])", "invalid type: null, expected f64 at line 1 column 104"},
      {text + " x", "trailing characters"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = delay_aware_from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Only the start is compared, so a case may leave out the position when it depends on the
    // length of the text.
    EXPECT_TRUE(r.error().message().starts_with(std::string("serialization error: ") + c.message))
        << r.error().message();
  }
  // A fitted record is held to what prediction relies on, in predict's words;
  // an unfitted one is read as it is.
  auto short_fit = delay_aware_from_json("[" + cfg + R"(,[],"",[[0,1]],[],[1.0,2.0],[],0.0,1.0])");
  ASSERT_FALSE(short_fit.has_value());
  EXPECT_EQ(short_fit.error().message(),
            "invalid graph temporal frame: stored model must hold exactly three coefficients");
  EXPECT_TRUE(delay_aware_from_json("[" + cfg + R"(,[],"",[[0,1]],[],[],[],0.0,1.0])").has_value());
}

TEST(DelayAwareRecord, NonFiniteNumbersAreRefusedNamingTheMember) {
  auto m = delay_aware_model();
  m.target_mean = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(delay_aware_to_json(m).error().message(),
            "serialization error: `target_mean` holds a non-finite number, which cannot be written and read back");
  // The mean is made finite again so that the next check gets as far as the history.
  m.target_mean = 0.0;
  m.history = {{1.0, std::numeric_limits<double>::infinity()}};
  // The directory does not exist, yet the error names the history, so the numbers are checked
  // before the file is opened.
  EXPECT_TRUE(save_delay_aware(m, "/nonexistent-dir/m.json").error().message().find("`history`") != std::string::npos);
}
