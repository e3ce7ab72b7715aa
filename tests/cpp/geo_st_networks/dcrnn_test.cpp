/*
 * Checks the DCRNN forecaster from construction through fit, predict, backtest and JSON, mostly
 * against exact values or full error texts. Models come from one local helper and frames from the
 * shared fixtures, so the inputs are the same on each run. A fit fills the public fields that
 * predict later reads, which lets tests inspect them or damage them directly. The device test
 * counts calls in the fake device's state, so it compares counts before and after a step rather
 * than absolute numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "fake_device.hpp"
#include "geo_st/networks/dcrnn.hpp"
#include "geo_st/networks/dcrnn_json.hpp"
#include "geo_st/networks/rows.hpp"
#include "network_fixtures.hpp"

using namespace venlora;
using namespace venlora::geo_st;
using venlora::testing::FakeDevice;
using namespace venlora::geo_st::network_fixtures;

namespace {

// The result of create is dereferenced unchecked, so callers must pass values the constructor
// accepts. Fields not set here keep the configuration's defaults.
DcrnnForecaster dcrnn_model(std::uint64_t k = 2, std::uint64_t h = 8, ComputeBackendSelection backend = kCpu) {
  DcrnnConfig c;
  c.diffusion_steps = k;
  c.hidden_size = h;
  c.backend = std::move(backend);
  return *DcrnnForecaster::create(std::move(c));
}

}  // namespace

TEST(GraphRows, FlattenTransposedStandardizeAndSeries) {
  // Flattening walks column by column: 1 and 4 from the first column, then 2 and 5, then 3 and 6.
  EXPECT_EQ(flatten_transposed_weights({{1, 2, 3}, {4, 5, 6}}, 2, 3), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_TRUE(standardize_rows({}, 1.0, 2.0).empty());
  // Each value becomes (v - 1) / 2, so 3 gives 1 and 5 gives 2; an empty row stays in place as an
  // empty row.
  EXPECT_EQ(standardize_rows({{}, {3.0, 5.0}}, 1.0, 2.0), (Rows{{}, {1.0, 2.0}}));
  EXPECT_EQ(node_series_of_rows({{1, 2}, {3, 4}, {5, 6}}, 1), (std::vector<double>{2, 4, 6}));
}

TEST(Dcrnn, ConstructionRulesInOrder) {
  DcrnnConfig c;
  c.epochs = 0;
  c.learning_rate = 0.0;
  // Both epochs and learning_rate break a rule here, so the message proves that the counts are
  // checked first.
  EXPECT_EQ(error_of(DcrnnForecaster::create(c)),
            "invalid graph temporal frame: diffusion_steps, hidden_size, and epochs must be positive");
  c.epochs = 1;
  // NaN and infinity must be refused along with zero and negatives. The comma expression stores
  // the rate in c and then passes c itself.
  for (double lr : {0.0, -1.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(error_of(DcrnnForecaster::create((c.learning_rate = lr, c))),
              "invalid graph temporal frame: learning_rate must be positive");
  c.learning_rate = 0.1;
  c.ridge = -5.0;  // no rule for the ridge
  EXPECT_TRUE(DcrnnForecaster::create(c));
}

TEST(Dcrnn, TeacherForcingRatio) {
  struct Case {
    std::uint64_t epochs;
    double start, end, rho;
  };
  // One epoch gives the end value, 0.3. Two epochs from 0.2 to 0.6 average to 0.4. The other rows
  // show the result held within 0 and 1: a constant 1.5 gives 1, and a schedule wholly below zero
  // gives 0.
  for (const Case& c : {Case{1, 0.9, 0.3, 0.3}, Case{7, 1.5, 1.5, 1.0}, Case{5, -1.0, -0.5, 0.0},
                        Case{2, 2.0, 1.0, 1.0}, Case{2, 0.2, 0.6, 0.4}}) {
    DcrnnConfig cfg;
    cfg.epochs = c.epochs;
    cfg.teacher_forcing_start = c.start;
    cfg.teacher_forcing_end = c.end;
    EXPECT_DOUBLE_EQ(dcrnn_teacher_forcing_ratio(cfg), c.rho) << c.epochs << " " << c.start << " " << c.end;
  }
  DcrnnConfig defaults;
  EXPECT_NEAR(dcrnn_teacher_forcing_ratio(defaults), 0.6, 1e-12);
  // A huge epoch count takes the schedule's mean without looping over it.
  defaults.epochs = ~std::uint64_t{0};
  EXPECT_NEAR(dcrnn_teacher_forcing_ratio(defaults), 0.6, 1e-12);
}

TEST(Dcrnn, ConstantTargetForecastsTheMean) {
  auto m = dcrnn_model();
  ASSERT_TRUE(m.fit(frame_of(Rows(8, std::vector<double>(3, 5.0)), ring(3), 2)));
  // A constant series has no spread, so the scale takes the floor 1e-6 instead of 0 and
  // standardizing never divides by zero. Each standardized value is then (5 - 5) / 1e-6 = 0, the
  // regression learns zeros, and the forecast returns to the mean exactly.
  EXPECT_EQ(m.target_mean, 5.0);
  EXPECT_EQ(m.target_scale, 1e-6);
  for (const auto& row : m.history) EXPECT_EQ(row, std::vector<double>(3, 0.0));
  // Four steps are asked of a model fitted with horizon 2, so predict must go on past the two
  // weight rows it holds.
  const auto p = m.predict(4);
  ASSERT_TRUE(p);
  for (const auto& row : *p) EXPECT_EQ(row, std::vector<double>(3, 5.0));
  EXPECT_EQ(m.weights.size(), 2u);
  EXPECT_EQ(m.intercepts, std::vector<double>(2, 0.0));
}

TEST(Dcrnn, FixedMatricesDependOnTheConfigurationOnly) {
  auto a = dcrnn_model(1, 3), b = dcrnn_model(1, 3);
  ASSERT_TRUE(a.fit(frame_of(wave(10, 4), ring(4))));
  // The second model differs in rows, nodes and horizon. Equal matrices therefore show that none
  // of these reaches the generator, and that the row width of 4 below is not the first model's
  // node count.
  ASSERT_TRUE(b.fit(frame_of(wave(12, 5), ring(5), 2)));
  EXPECT_EQ(a.encoder_weights, b.encoder_weights);
  EXPECT_EQ(a.recurrent_weights, b.recurrent_weights);
  ASSERT_EQ(a.encoder_weights.size(), 3u);
  EXPECT_EQ(a.encoder_weights[0].size(), 4u);
  std::uint64_t state = kDcrnnEncoderSeed;
  // One step of the generator, wrapping modulo 2^64. The top 53 bits scaled by 2^-53 lie in [0,
  // 1), and the expression below maps them to [-0.5, 0.5); a draw of 0.5 would give 0. The
  // comparison is exact, so a changed seed, constant or draw order breaks it.
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  EXPECT_EQ(a.encoder_weights[0][0], (2.0 * (static_cast<double>(state >> 11) * 0x1.0p-53) - 1.0) * 0.5);
}

TEST(Dcrnn, BacktestRoomAndTrainingFrame) {
  const auto f = frame_of(wave(6, 3), ring(3), 1);
  const auto m = dcrnn_model();
  auto ok = m.backtest(f, 5);
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_EQ(ok->by_horizon.size(), 1u);
  EXPECT_EQ(ok->by_node.size(), 3u);
  // With six rows and horizon 1, sizes 6 and 7 leave no row to score, and 0 leaves none to train
  // on.
  for (std::uint64_t s : {0u, 6u, 7u})
    EXPECT_EQ(error_of(m.backtest(f, s)), "invalid graph temporal frame: train_size must leave a full forecast horizon");
  // Size 1 leaves enough rows to score, so the refusal comes from the training rule instead: one
  // row does not exceed a horizon of 1.
  EXPECT_EQ(error_of(m.backtest(f, 1)), "invalid graph temporal frame: target length must exceed a positive horizon");
  // The report equals a fresh fit on the prefix scored by hand.
  auto fresh = dcrnn_model();
  // Rows 0 to 4 train the model and row 5 is the one held out, the same split as train_size 5.
  ASSERT_TRUE(fresh.fit(frame_of(Rows(f.target.begin(), f.target.begin() + 5), ring(3), 1)));
  const auto p = *fresh.predict(1);
  double abs = 0.0;
  for (std::size_t i = 0; i < 3; ++i) abs += std::fabs(p[0][i] - f.target[5][i]);
  EXPECT_DOUBLE_EQ(ok->by_horizon[0].mae, abs / 3.0);
}

TEST(Dcrnn, PredictChecksAndDamagedRecords) {
  auto m = dcrnn_model(1, 2);
  // The horizon is checked before the fitted state, so an unfitted model still reports a zero
  // horizon.
  EXPECT_EQ(error_of(m.predict(0)), "invalid graph temporal frame: prediction horizon must be positive");
  EXPECT_EQ(error_of(m.predict(1)), "model must be fit before prediction");
  ASSERT_TRUE(m.fit(frame_of(wave(10, 4), ring(4), 2)));
  ASSERT_TRUE(m.predict(3));
  const std::vector<std::pair<std::string, std::function<void(DcrnnForecaster&)>>> damage{
      {"stored history rows have the wrong width", [](auto& d) { d.history[3].pop_back(); }},
      {"stored adjacency does not fit the node ids", [](auto& d) { d.adjacency->indices[0] = 9; }},
      {"stored adjacency does not fit the node ids", [](auto& d) { d.reverse_adjacency->indptr.pop_back(); }},
      {"stored weights rows have the wrong width", [](auto& d) { d.weights[1].pop_back(); }},
      {"stored encoder_weights rows have the wrong width", [](auto& d) { d.config.diffusion_steps = 2; }},
      {"stored recurrent_weights has the wrong number of rows", [](auto& d) { d.recurrent_weights.pop_back(); }},
      {"stored intercepts must have one value per weight row", [](auto& d) { d.intercepts.pop_back(); }},
      {"stored horizon must equal the number of weight rows", [](auto& d) { d.horizon = 5; }},
      {"stored target_scale must be positive", [](auto& d) { d.target_scale = 0.0; }},
      {"diffusion_steps, hidden_size, and epochs must be positive", [](auto& d) { d.config.hidden_size = 0; }},
  };
  for (const auto& [message, edit] : damage) {
    // Each edit works on a new copy, so one damage can't hide or cause the next message.
    DcrnnForecaster d = m;
    edit(d);
    const std::string e = error_of(d.predict(2));
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(e.rfind("invalid graph temporal frame: " + message, 0), 0u) << message << " -> " << e;
  }
}

TEST(Dcrnn, MaskedTargetsStayOutOfTheFit) {
  auto f = frame_of(wave(12, 3), ring(3), 2);
  auto plain = dcrnn_model(1, 3);
  ASSERT_TRUE(plain.fit(f));
  // A NaN under a false mask changes nothing it should not and leaves the state finite.
  f.target_mask = MaskRows(12, std::vector<bool>(3, true));
  (*f.target_mask)[7][1] = false;
  f.target[7][1] = std::nan("");
  auto masked = dcrnn_model(1, 3);
  ASSERT_TRUE(masked.fit(f)) << error_of(masked.fit(f));
  // A masked cell is stored as 0 in standardized units, which is the mean, so the NaN can't spread
  // into later features.
  EXPECT_EQ(masked.history[7][1], 0.0);
  for (const auto& w : masked.weights)
    for (double v : w) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(masked.predict(3));
  // The mean now covers 35 of the 36 cells, so it must move away from the plain fit's.
  EXPECT_NE(masked.target_mean, plain.target_mean);
}

TEST(Dcrnn, JsonRoundTripAndUnfittedText) {
  auto m = dcrnn_model(1, 2);
  const auto unfitted = *dcrnn_to_json(m);
  EXPECT_NE(unfitted.find(R"("node_ids":[],"frequency":"","horizon":0,"adjacency":null,"reverse_adjacency":null,)"
                          R"("weights":[],"intercepts":[],"encoder_weights":[],"recurrent_weights":[],"history":[],)"
                          R"("target_mean":0.0,"target_scale":1.0})"),
            std::string::npos)
      << unfitted;
  ASSERT_TRUE(m.fit(frame_of(wave(10, 4), ring(4), 2)));
  const auto text = *dcrnn_to_json(m);
  auto back = dcrnn_from_json(text);
  ASSERT_TRUE(back);
  // Comparing the text written again covers the written members at once, and the equal forecasts
  // show that the numbers survive exactly.
  EXPECT_EQ(*dcrnn_to_json(*back), text);
  EXPECT_EQ(*back->predict(3), *m.predict(3));
  EXPECT_EQ(error_of(dcrnn_from_json("{}")), "serialization error: missing field `config` at line 1 column 2");
  m.config.ridge = std::nan("");
  // The prefix "serialization error: " is 21 characters long, so the member's name must follow it
  // directly.
  EXPECT_EQ(error_of(dcrnn_to_json(m)).find("`config.ridge` holds a non-finite number"), 21u);
}

TEST(Dcrnn, DeviceThresholdsAndFailure) {
  FakeDevice device;
  // Diffusion: N x K = 16,383 stays on the CPU, 16,384 goes to the device.
  for (std::uint64_t n : {16383u, 16384u}) {
    auto m = dcrnn_model(1, 1, device.selection());
    // The fitted fields are filled by hand, so only the diffusion is counted and no costly fit is
    // needed.
    m.adjacency = ring(n).row_normalized();
    m.reverse_adjacency = ring(n).reverse_row_normalized(n);
    m.node_ids.assign(n, "x");
    const int before = device.state->diffusion_calls;
    auto phi = dcrnn_diffusion_features(m, wave(1, n)[0]);
    ASSERT_TRUE(phi);
    // The two calls match the two stored directions, forward and reverse, at one diffusion step.
    EXPECT_EQ(device.state->diffusion_calls - before, n == 16384 ? 2 : 0);
  }
  // A fit large enough for every path runs on the device and stays near the CPU's.
  // N x H x H = 16,384 for the recurrent layer, N x W = 24,576 scoring cells.
  const std::uint64_t n = 4096;
  const auto f = frame_of(wave(5, n), ring(n), 1);
  auto cpu = dcrnn_model(1, 2), dev = dcrnn_model(1, 2, device.selection());
  const int dense_before = device.state->dense_calls, affine_before = device.state->affine_calls;
  ASSERT_TRUE(cpu.fit(f));
  ASSERT_TRUE(dev.fit(f));
  EXPECT_GT(device.state->dense_calls, dense_before);
  const auto pc = *cpu.predict(2);
  const auto pd = *dev.predict(2);
  EXPECT_GT(device.state->affine_calls, affine_before);
  // Every 97th node is compared, and at the second step, where differences from the first could
  // have built up.
  for (std::size_t i = 0; i < n; i += 97) EXPECT_NEAR(pd[1][i], pc[1][i], 1e-3);
  device.state->fail = true;
  auto failing = dcrnn_model(1, 2, device.selection());
  EXPECT_EQ(error_of(failing.fit(f)), "invalid compute backend: fake device lost");
  // A device error during the fit must leave no partial weights behind.
  EXPECT_TRUE(failing.weights.empty());
}
