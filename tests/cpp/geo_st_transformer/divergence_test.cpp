#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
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
  double model = 0.0, last = 0.0, sum = 0.0, squares = 0.0;
  for (std::size_t k = 0; k < fits->second.size(); ++k)
    for (std::size_t n = 0; n < 3; ++n) {
      const double y = frame.target[3 + k][n], before = frame.target[2 + k][n];
      model += std::pow(fits->second[k][n] - y, 2);
      last += std::pow(before - y, 2);
      sum += y;
    }
  const double cells = 13.0 * 3.0, mean = sum / cells;
  for (std::size_t t = 3; t < 16; ++t)
    for (std::size_t n = 0; n < 3; ++n) squares += std::pow(frame.target[t][n] - mean, 2);
  EXPECT_EQ(e->cells, 39u);
  EXPECT_NEAR(e->model * m.target_scale, std::sqrt(model / cells), 1e-12);
  EXPECT_NEAR(e->last_value * m.target_scale, std::sqrt(last / cells), 1e-12);
  EXPECT_NEAR(e->spread * m.target_scale, std::sqrt(squares / cells), 1e-12);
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
  EXPECT_EQ(e->spread, 0.0);
  EXPECT_GT(e->model, 0.0);
  EXPECT_TRUE(check_state(m, wild, frame).has_value());
}

}  // namespace
}  // namespace venlora::geo_st
