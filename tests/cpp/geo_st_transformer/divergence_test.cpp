#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/training/divergence.hpp"
#include "small_config.hpp"
#include "transformer_test_util.hpp"

namespace venlora::geo_st {
namespace {

using transformer_test::cpu;
using transformer_test::small_config;

// Three nodes on a ring with waves of their own, 16 rows.
GraphTemporalFrame divergence_wave_frame(bool flat) {
  const std::size_t nodes = 3, steps = 16;
  Rows target(steps, std::vector<double>(nodes, 5.0));
  if (!flat)
    for (std::size_t t = 0; t < steps; ++t)
      for (std::size_t n = 0; n < nodes; ++n) target[t][n] = 10.0 + std::sin(0.7 * t + n) * (1.0 + n);
  std::vector<std::int64_t> stamps(steps);
  std::iota(stamps.begin(), stamps.end(), 0);
  auto ring = CsrAdjacency::validate({0, 1, 2, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}, nodes);
  return *GraphTemporalFrame::from_numpy({"a", "b", "c"}, stamps, target, std::nullopt, *ring, 1, "hourly",
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

PaperGraphTransformerForecaster divergence_fitted_model(const GraphTemporalFrame& frame) {
  const auto c = small_config(PaperGraphTransformerProfile::GatedGraphTemporal);
  auto model = PaperGraphTransformerForecaster::create(c);
  EXPECT_TRUE(model->fit(frame).has_value());
  return *model;
}

GeoStStatus check_state(const PaperGraphTransformerForecaster& m, const TrainableGraphTransformerState& state,
                        const GraphTemporalFrame& frame) {
  return refuse_diverged_per_origin_fit(state, m.config.profile, m.history, m.history, *m.adjacency, frame,
                                        m.config.lookback, cpu());
}

TEST(PerOriginDivergence, ErrorsAreTheOneStepFitsAgainstTheLastValue) {
  const GraphTemporalFrame frame = divergence_wave_frame(false);
  const PaperGraphTransformerForecaster m = divergence_fitted_model(frame);
  const auto e = per_origin_in_sample_errors(*m.trainable_state, m.config.profile, m.history, m.history,
                                             *m.adjacency, frame, m.config.lookback, cpu());
  ASSERT_TRUE(e.has_value());
  // The same errors from the forecaster's one-step fits, in the frame's unit.
  const auto fits = m.historical_fits();
  ASSERT_TRUE(fits.has_value());
  double model = 0.0, last = 0.0, squares = 0.0;
  double sums[3] = {0.0, 0.0, 0.0};
  for (std::size_t k = 0; k < fits->second.size(); ++k)
    for (std::size_t n = 0; n < 3; ++n) {
      const double y = frame.target[3 + k][n], before = frame.target[2 + k][n];
      model += std::pow(fits->second[k][n] - y, 2);
      last += std::pow(before - y, 2);
      sums[n] += y;
    }
  // Each node about its own mean over the 13 scored rows.
  for (std::size_t t = 3; t < 16; ++t)
    for (std::size_t n = 0; n < 3; ++n) squares += std::pow(frame.target[t][n] - sums[n] / 13.0, 2);
  const double cells = 13.0 * 3.0;
  EXPECT_EQ(e->cells, 39u);
  EXPECT_NEAR(e->model * m.target_scale, std::sqrt(model / cells), 1e-12);
  EXPECT_NEAR(e->last_value * m.target_scale, std::sqrt(last / cells), 1e-12);
  EXPECT_NEAR(e->own_deviation * m.target_scale, std::sqrt(squares / cells), 1e-12);
  EXPECT_LT(e->model, kDivergedInSampleRatio * e->last_value);
  EXPECT_TRUE(check_state(m, *m.trainable_state, frame).has_value());
}

TEST(PerOriginDivergence, AStateFarOffItsHistoryIsRefused) {
  const GraphTemporalFrame frame = divergence_wave_frame(false);
  const PaperGraphTransformerForecaster m = divergence_fitted_model(frame);
  for (const double factor : {1e3, 1e300}) {
    TrainableGraphTransformerState wild = *m.trainable_state;
    for (double& p : wild.parameters) p *= factor;
    const auto refused = check_state(m, wild, frame);
    ASSERT_FALSE(refused.has_value()) << factor;
    const std::string text = refused.error().message();
    EXPECT_EQ(text.rfind(std::string(transformer_test::kPrefix) +
                             "graph transformer training diverged: its one-step in-sample RMSE is ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(" times the last value's (try a lower learning_rate)"), std::string::npos) << text;
  }
}

TEST(PerOriginDivergence, NothingToMeasureAgainstWhereTheTargetIsFlat) {
  // A constant target: every scored value and every last value agree, so the
  // check has no scale of error and keeps even a state far off.
  const GraphTemporalFrame frame = divergence_wave_frame(true);
  const PaperGraphTransformerForecaster m = divergence_fitted_model(frame);
  TrainableGraphTransformerState wild = *m.trainable_state;
  for (double& p : wild.parameters) p *= 1e3;
  const auto e = per_origin_in_sample_errors(wild, m.config.profile, m.history, m.history, *m.adjacency, frame,
                                             m.config.lookback, cpu());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->last_value, 0.0);
  EXPECT_EQ(e->own_deviation, 0.0);
  EXPECT_EQ(e->spread, 0.0);
  EXPECT_GT(e->model, 0.0);
  EXPECT_TRUE(check_state(m, wild, frame).has_value());
}

// Nodes at levels 30 apart, each with a wave of 1: the spread of the levels
// is many times any node's own.
GraphTemporalFrame divergence_levels_frame() {
  const std::size_t nodes = 3, steps = 16;
  Rows target(steps, std::vector<double>(nodes, 0.0));
  for (std::size_t t = 0; t < steps; ++t)
    for (std::size_t n = 0; n < nodes; ++n) target[t][n] = 10.0 + 30.0 * n + std::sin(0.9 * t + 2.0 * n);
  std::vector<std::int64_t> stamps(steps);
  std::iota(stamps.begin(), stamps.end(), 0);
  auto ring = CsrAdjacency::validate({0, 1, 2, 3}, {1, 2, 0}, {1.0, 1.0, 1.0}, nodes);
  return *GraphTemporalFrame::from_numpy({"a", "b", "c"}, stamps, target, std::nullopt, *ring, 1, "hourly",
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

TEST(PerOriginDivergence, TheOwnDeviationLeavesTheDistanceBetweenLevelsOut) {
  const GraphTemporalFrame frame = divergence_levels_frame();
  const PaperGraphTransformerForecaster m = divergence_fitted_model(frame);
  const auto e = per_origin_in_sample_errors(*m.trainable_state, m.config.profile, m.history, m.history,
                                             *m.adjacency, frame, m.config.lookback, cpu());
  ASSERT_TRUE(e.has_value());
  double squares = 0.0, all = 0.0, mean = 0.0;
  for (std::size_t n = 0; n < 3; ++n) {
    double node_mean = 0.0;
    for (std::size_t t = 3; t < 16; ++t) node_mean += frame.target[t][n] / 13.0;
    for (std::size_t t = 3; t < 16; ++t) squares += std::pow(frame.target[t][n] - node_mean, 2);
    mean += node_mean / 3.0;
  }
  for (std::size_t n = 0; n < 3; ++n)
    for (std::size_t t = 3; t < 16; ++t) all += std::pow(frame.target[t][n] - mean, 2);
  EXPECT_NEAR(e->own_deviation * m.target_scale, std::sqrt(squares / 39.0), 1e-12);
  EXPECT_NEAR(e->spread * m.target_scale, std::sqrt(all / 39.0), 1e-12);
  // About each node's least-squares line over rows 3 … 15 (their mean 9,
  // their squares about it 182).
  double line = 0.0;
  for (std::size_t n = 0; n < 3; ++n) {
    double mean_y = 0.0, product = 0.0;
    for (std::size_t t = 3; t < 16; ++t) mean_y += frame.target[t][n] / 13.0;
    for (std::size_t t = 3; t < 16; ++t) product += (static_cast<double>(t) - 9.0) * frame.target[t][n];
    const double slope = product / 182.0;
    for (std::size_t t = 3; t < 16; ++t) line += std::pow(frame.target[t][n] - mean_y - slope * (t - 9.0), 2);
  }
  EXPECT_NEAR(e->line_deviation * m.target_scale, std::sqrt(line / 39.0), 1e-12);
  EXPECT_LE(e->line_deviation, e->own_deviation);
  // The levels' spread is about 24.5; each node's own about 0.7.
  EXPECT_GT(std::sqrt(all / 39.0), 30.0 * std::sqrt(squares / 39.0));
}

struct VerdictCase {
  double model, last_value, own_deviation, spread;
  std::uint64_t cells;
  const char* refused;  // the end of the message, or nullptr where the fit is kept
  double line_deviation = -1.0;  // the own deviation where not given
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << "model " << c.model << ", last value " << c.last_value << ", own deviation " << c.own_deviation << ", spread " << c.spread << ", "
      << c.cells << " cells, line deviation " << c.line_deviation;
}

class DivergenceVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(DivergenceVerdict, EitherBoundRefusesAndNeitherKeeps) {
  const VerdictCase& c = GetParam();
  const double line = c.line_deviation < 0.0 ? c.own_deviation : c.line_deviation;
  const auto verdict =
      refuse_diverged_in_sample_errors({c.model, c.last_value, c.own_deviation, c.spread, c.cells, line});
  if (!c.refused) {
    EXPECT_TRUE(verdict.has_value()) << verdict.error().message();
    return;
  }
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().message(),
            std::string(transformer_test::kPrefix) +
                "graph transformer training diverged: its one-step in-sample RMSE is " + c.refused);
}

const char* const kLast = " times the last value's (try a lower learning_rate)";
const std::string kLast6 = std::string("6.01") + kLast, kLast27 = std::string("26.9") + kLast;
const std::string kLast7 = std::string("7") + kLast;
const std::string kOwn21 = "2.1 times its nodes' own deviation (try a lower learning_rate)";
const std::string kOwn24 = "2.4 times its nodes' own deviation (try a lower learning_rate)";
const std::string kOwnLimit = "2.01 times its nodes' own deviation (try a lower learning_rate)";
const std::string kOwnFlat = "0.61 times its nodes' own deviation (try a lower learning_rate)";
const std::string kOwnHalf = "0.62 times its nodes' own deviation (try a lower learning_rate)";
const std::string kInf = std::string("inf") + kLast, kNan = std::string("nan") + kLast;

INSTANTIATE_TEST_SUITE_P(
    Bounds, DivergenceVerdict,
    ::testing::Values(
        // The ratio bound of 6 against the last value, either side of it.
        VerdictCase{6.0, 1.0, 10.0, 1.0, 10, nullptr}, VerdictCase{6.01, 1.0, 10.0, 1.0, 10, kLast6.c_str()},
        // Nodes at distant levels: a last value of 0.43 against own deviations of 0.88.
        VerdictCase{11.57, 0.43, 0.88, 1.0, 240, kLast27.c_str()},
        // The floor: a tenth of the own deviation where the last value is nearly exact.
        VerdictCase{5.9, 0.01, 10.0, 1.0, 10, nullptr},
        // On a trend the floor reads each node about its own line, not its mean.
        VerdictCase{0.7, 0.1, 1.4, 2.6, 10, nullptr}, VerdictCase{0.7, 0.1, 1.4, 2.6, 10, kLast7.c_str(), 0.01},
        VerdictCase{0.59, 0.1, 1.4, 2.6, 10, nullptr, 0.01},
        // The second bound: twice the own deviation about each node's mean, the line no part
        // of it, and 1.15 times the last value's where that is larger (a series that turns at
        // every step).
        VerdictCase{2.0, 0.5, 1.0, 1.0, 10, nullptr}, VerdictCase{2.1, 0.5, 1.0, 1.0, 10, kOwn21.c_str()},
        VerdictCase{2.0, 0.5, 1.0, 1.0, 10, nullptr, 0.1},
        VerdictCase{2.3, 2.0, 1.0, 1.0, 10, nullptr}, VerdictCase{2.4, 2.0, 1.0, 1.0, 10, kOwn24.c_str()},
        // Near-constant nodes count as deviating by a hundredth of the spread about one mean.
        VerdictCase{0.0201, 0.004, 1e-7, 1.0, 10, kOwnLimit.c_str()}, VerdictCase{0.0059, 1e-7, 1e-7, 1.0, 10, nullptr},
        VerdictCase{0.0061, 0.0, 0.0, 1.0, 10, kOwnFlat.c_str()}, VerdictCase{0.005, 0.0, 0.0, 1.0, 10, nullptr},
        VerdictCase{0.0031, 0.0, 0.0, 0.5, 10, kOwnHalf.c_str()}, VerdictCase{0.0029, 0.0, 0.0, 0.5, 10, nullptr},
        // Nothing to measure against: no spread, no own deviation and every last value exact.
        VerdictCase{1e9, 0.0, 0.0, 0.0, 10, nullptr},
        // A non-finite error is refused; no cell scored, nothing is.
        VerdictCase{INFINITY, 1.0, 1.0, 1.0, 10, kInf.c_str()}, VerdictCase{NAN, 1.0, 1.0, 1.0, 10, kNan.c_str()},
        VerdictCase{1e9, 0.0, 0.0, 1.0, 0, nullptr}));

}  // namespace
}  // namespace venlora::geo_st
