// The explanatory and distributional outputs of the piecewise forecaster:
// the component decomposition (by hand), the sample draw against an
// independent SplitMix64 stream, and the documents' shapes, orders, checks
// and thread-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/normal_quantile.hpp"
#include "forecasting/local/piecewise/outputs/outputs.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"
#include "piecewise_panel.hpp"

namespace venlora::forecasting::local {
namespace {

using piecewise_test::day;
using piecewise_test::panel;

// Checks what the forecaster explains about itself: the split of a prediction into components, the
// random draws behind its samples, and the JSON documents for components, samples, quantiles and
// history. The first tests call the decomposition and the draw directly with hand-made inputs, so
// their expected numbers can be worked out on paper. The later ones fit a small panel through one
// helper, parse the documents back and compare records by position, which fixes their order as
// well. A closing test renders the documents from one fitted state under one and eight threads and
// compares the text.
PiecewiseLinearSeasonalConfig decomposed_config() {
  PiecewiseLinearSeasonalConfig c;
  c.weekly_fourier_order = 1;
  c.custom_seasonalities = {{"m", 30.0, 1, std::nullopt, std::nullopt, std::nullopt}};
  // two events of one name share their window columns
  c.events = {{"promo", day(5), -1, 1}, {"promo", day(40), -1, 0}};
  c.extra_regressors = {"price"};
  return c;
}

// The features are numbered 1 to 11 and each coefficient is 1 except the last, so a sum shows
// which columns went into it: the custom pair gives 6 + 7 = 13 and the price gives 11 * 2 = 22.
// The linear trend is 1 + 2 + 3 = 6 and already holds the changepoint part of 3.
TEST(PiecewiseOutputs, DecompositionSumsColumnGroupsByHand) {
  const auto c = decomposed_config();
  // intercept, slope, 1 hinge, weekly pair, custom pair, promo[-1..+1], price
  std::vector<double> features = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::vector<double> coefficients = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  json::Value v = decompose_piecewise_components(features, coefficients, 1, c).value();
  // Comparing the text fixes the key order and the signed offsets too. The non-trend total is 22
  // seasonal + 27 event + 22 regressor = 71, and the daily and yearly parts have no columns here,
  // which leaves them at -0.0.
  EXPECT_EQ(json::write_compact(v),
            "{\"changepoint_delta\":3.0,\"daily\":-0.0,\"event_total\":27.0,\"event_window_offsets\":{\"promo[+0]\":9.0,"
            "\"promo[+1]\":10.0,\"promo[-1]\":8.0},\"events\":{\"promo\":27.0},\"m\":13.0,\"non_trend_total\":71.0,"
            "\"regressor_total\":22.0,\"regressors\":{\"price\":22.0},\"seasonal_total\":22.0,\"trend_linear\":6.0,"
            "\"weekly\":9.0,\"yearly\":-0.0}");
  // mismatched dimensions
  std::vector<double> longer = features;
  // One case has a feature too many, the other a coefficient too few, so both lengths have to be
  // checked.
  longer.push_back(1.0);
  std::vector<double> shorter(coefficients.begin(), coefficients.end() - 1);
  for (auto [f, b] : {std::pair{&longer, &coefficients}, std::pair{&features, &shorter}})
    EXPECT_EQ(decompose_piecewise_components(*f, *b, 1, c).error().message(),
              "invalid input: piecewise seasonal component decomposition received mismatched feature dimensions");
  // no changepoints, no events or regressors, weekly order 0: the empty sums are -0.0
  PiecewiseLinearSeasonalConfig plain;
  plain.weekly_fourier_order = 0;
  // The trend is 1 * 2 + 4 * 0.5 = 4.
  json::Value p = decompose_piecewise_components(std::vector<double>{1.0, 4.0}, std::vector<double>{2.0, 0.5}, 0, plain).value();
  EXPECT_EQ(p.find("trend_linear")->as_f64(), 4.0);
  // -0.0 equals 0.0 in a comparison, so the sign bit has to be tested separately.
  for (const char* k : {"changepoint_delta", "weekly", "event_total", "regressor_total", "seasonal_total", "non_trend_total"})
    EXPECT_TRUE(p.find(k)->as_f64() == 0.0 && std::signbit(p.find(k)->as_f64())) << k;
  EXPECT_EQ(p.find("events")->size(), 0u);
  // a non-finite part is null and left out of the sums
  std::vector<double> inf_features = {1.0, HUGE_VAL};
  json::Value q = decompose_piecewise_components(inf_features, std::vector<double>{2.0, 1.0}, 0, plain).value();
  EXPECT_TRUE(q.find("trend_linear")->is_null());
}

// An independent SplitMix64 output step as a uniform in (0, 1).
double reference_uniform(std::uint64_t y) {
  // The shift by 11 below keeps the upper 53 bits, as many as a double holds exactly, and the
  // added half keeps 0 out, where the normal quantile would be minus infinity.
  std::uint64_t z = y + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
}

// A draw is a function of step, sample index, series hash and seed, with no generator carried from
// one draw to the next, so samples can be computed in any order. The test rebuilds the mixed key
// and compares for equality.
TEST(PiecewiseOutputs, SampleDrawsFollowTheirTwoStreams) {
  PiecewiseLinearSeasonalConfig c;
  c.uncertainty_seed = 42;
  FittedPiecewiseLinearSeasonalSeries s;
  s.transformed_residual_scale = 0.3;
  PiecewisePointEstimate est{10.0, 2.0, 0.5, 0.25};
  LogisticBounds none;
  const std::uint64_t hash = fnv1a_series_hash("a");
  PiecewiseSampleInputs in{s, hash, 3, est, 2.0, none, c};
  // Index 0 is worth its own case because its term in the key vanishes, leaving step, hash and
  // seed.
  for (std::uint64_t i : {0ull, 1ull, 7ull}) {
    const std::uint64_t x = (3 * 0x9E3779B97F4A7C15ull) ^ (i * 0xBF58476D1CE4E5B9ull) ^ hash ^ 42ull;
    // The two constants split one key into separate streams, so the residual and the coefficient
    // draw of a sample do not share a uniform.
    const double a = normal_quantile(reference_uniform(x ^ 0x8F6B3C2D19E0A457ull));
    const double b = normal_quantile(reference_uniform(x ^ 0x4D312F9AB875C913ull));
    PiecewiseSampleDraw d = piecewise_sample_draw(in, i, 0.1, 0.0);
    EXPECT_EQ(d.residual_draw, 2.0 * a);
    EXPECT_EQ(d.coefficient_draw, 0.5 * b);
    EXPECT_EQ(d.trend_draw, 0.1);
    EXPECT_EQ(d.mean, 10.0);
    // The terms stand in the order that gives the same rounding as the draw; another order could
    // differ in the last bit and fail the exact comparison.
    EXPECT_EQ(d.prediction, 10.0 + 2.0 * a + 0.5 * b + 0.1);
  }
  EXPECT_NE(piecewise_sample_draw(in, 0, 0, 0).prediction, piecewise_sample_draw(in, 1, 0, 0).prediction);
  // no coefficient spread and no trend: the draw moves the mean by the residual draw alone
  PiecewisePointEstimate flat{10.0, 2.0, 0.0, 0.0};
  PiecewiseSampleDraw d = piecewise_sample_draw({s, hash, 1, flat, 2.0, none, c}, 5, 0.0, 0.0);
  EXPECT_NEAR(d.prediction - d.mean, d.residual_draw, 1e-12);
  // logistic draws stay strictly inside the bounds, even far out
  c.growth = PiecewiseLinearGrowth::kLogistic;
  // The bounds are the cap 1 and the floor 0. In doubles a logistic curve at 1000 is exactly 1 and
  // at -1000 comes out as 0, so without a margin of 1e-12 the values would sit on the bounds.
  LogisticBounds unit{true, 1.0, 0.0};
  for (double g : {-1000.0, 1000.0}) {
    PiecewisePointEstimate far{0.5, g, 0.0, 0.0};
    for (std::uint64_t i = 0; i < 50; ++i) {
      double v = piecewise_sample_draw({s, hash, 1, far, 0.0, unit, c}, i, 0.0, 0.0).prediction;
      EXPECT_GE(v, 1e-12);
      EXPECT_LE(v, 1.0 - 1e-12);
    }
  }
}

// Returns a value, so it has to use EXPECT, since ASSERT works in void functions alone. After a
// failed fit the caller would go on with an unfitted forecaster.
PiecewiseLinearSeasonalForecaster fitted(PiecewiseLinearSeasonalConfig c, int missing_tail = 0) {
  auto f = PiecewiseLinearSeasonalForecaster::create(std::move(c)).value();
  EXPECT_TRUE(f.fit(panel(2, 40, missing_tail)).has_value());
  return f;
}

// The quantile levels run downwards so that a document that sorted them would be noticed, and the
// multiplier 1.5 applies to horizon 2 alone.
PiecewiseLinearSeasonalConfig sampled() {
  PiecewiseLinearSeasonalConfig c;
  c.changepoints = 5;
  c.uncertainty_samples = 40;
  c.quantile_levels = {0.9, 0.1};
  c.trend_adjustments = {{2, 1.5}};
  return c;
}

// The forecaster is unfitted throughout, so a call with a bad argument breaks two or more rules at
// once and the message shows which check runs first: the horizon, then the levels, then the fitted
// state. With no levels passed, the configured ones are used; they are valid, so the last call
// gets as far as the fitted state.
TEST(PiecewiseOutputs, DocumentChecksComeInTheirOrder) {
  auto unfitted = PiecewiseLinearSeasonalForecaster::create(sampled()).value();
  const std::string IV = "invalid input: ";
  EXPECT_EQ(unfitted.samples_json(0).error().message(), IV + "forecast horizon must be positive");
  EXPECT_EQ(unfitted.components_json(0).error().message(), IV + "forecast horizon must be positive");
  EXPECT_EQ(unfitted.samples_json(1).error().message(), IV + "forecaster must be fitted before predict");
  EXPECT_EQ(unfitted.history_components_json().error().message(), IV + "forecaster must be fitted before predict");
  EXPECT_EQ(unfitted.quantiles_json(0, std::vector<double>{0.5, 0.5}).error().message(), IV + "forecast horizon must be positive");
  EXPECT_EQ(unfitted.quantiles_json(1, std::vector<double>{0.5, 0.5}).error().message(), IV + "quantile levels must be unique");
  EXPECT_EQ(unfitted.quantiles_json(1, std::vector<double>{0.0}).error().message(),
            IV + "quantile levels must be finite and in (0, 1)");
  EXPECT_EQ(unfitted.quantiles_json(1, std::nullopt).error().message(), IV + "forecaster must be fitted before predict");
}

TEST(PiecewiseOutputs, DocumentShapesAndOrders) {
  auto f = fitted(sampled());
  // components: series then step, adjustments at their step only, the same predictions as predict
  json::Value comp = json::parse_value_text(f.components_json(3).value()).value();
  const auto& recs = comp.find("records")->as_array();
  ASSERT_EQ(recs.size(), 6u);
  auto predicted = f.predict(3).value();
  // Two series of three steps: i / 3 is the series, i % 3 + 1 the horizon, and i % 3 == 1 is
  // horizon 2, where the adjustment applies.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(recs[i].find("series_id")->as_string(), i < 3 ? "s0" : "s1");
    EXPECT_EQ(recs[i].find("horizon")->as_u64(), i % 3 + 1);
    EXPECT_EQ(recs[i].find("trend_adjustment_multiplier")->as_f64(), i % 3 == 1 ? 1.5 : 1.0);
    EXPECT_EQ(recs[i].find("prediction")->as_f64(), predicted.predictions[i].mean);
    EXPECT_EQ(recs[i].find("component_scale")->as_string(), "prediction");
    // The default growth has no logistic curve to pass through, so the trend equals its linear
    // form; the logistic test below covers the other case.
    EXPECT_EQ(recs[i].find("trend")->as_f64(), recs[i].find("trend_linear")->as_f64());
  }
  // quantiles keep the given level order
  std::string qt = f.quantiles_json(2, std::nullopt).value();
  // rfind from position 0 finds the text at the very start or not at all, so this is a prefix
  // test.
  EXPECT_EQ(qt.rfind("{\"columns\":[\"series_id\",\"timestamp\",\"horizon\",\"quantile\",\"prediction\",\"mean\"],"
                     "\"model\":\"piecewise_linear_seasonal\",\"quantile_levels\":[0.9,0.1],\"records\":[",
                     0),
            0u);
  json::Value q = json::parse_value_text(qt).value();
  const auto& qr = q.find("records")->as_array();
  // 2 series * 2 steps * 2 levels.
  ASSERT_EQ(qr.size(), 8u);
  EXPECT_EQ(qr[0].find("quantile")->as_f64(), 0.9);
  EXPECT_EQ(qr[1].find("quantile")->as_f64(), 0.1);
  EXPECT_GT(qr[0].find("prediction")->as_f64(), qr[1].find("prediction")->as_f64());
  // An explicit empty list gives no records and does not fall back to the configured levels.
  EXPECT_EQ(f.quantiles_json(1, std::vector<double>{}).value(),
            "{\"columns\":[\"series_id\",\"timestamp\",\"horizon\",\"quantile\",\"prediction\",\"mean\"],\"model\":"
            "\"piecewise_linear_seasonal\",\"quantile_levels\":[],\"records\":[]}");
  // samples: the text of its generic value, records by series, step and sample
  std::string st = f.samples_json(2).value();
  // Parsing and writing again must give the same bytes, so number format and key order agree with
  // the generic writer.
  EXPECT_EQ(json::write_compact(json::parse_value_text(st).value()), st);
  json::Value sv = json::parse_value_text(st).value();
  const auto& sr = sv.find("records")->as_array();
  ASSERT_EQ(sr.size(), 2u * 2u * 40u);
  // With 40 samples per step, records 0 to 39 are step 1 of s0 and 40 to 79 step 2, so 41 is
  // sample 1, counted from 0, and 80 opens s1.
  EXPECT_EQ(sr[41].find("horizon")->as_u64(), 2u);
  EXPECT_EQ(sr[41].find("sample")->as_u64(), 1u);
  EXPECT_EQ(sr[80].find("series_id")->as_string(), "s1");
  EXPECT_EQ(sv.find("sample_count")->as_u64(), 40u);
  EXPECT_EQ(f.samples_json(2).value(), st);
  auto none = f;
  // The count is read when the document is made, so changing it after the fit takes effect without
  // another fit.
  none.config.uncertainty_samples = 0;
  EXPECT_EQ(none.samples_json(5).value(),
            "{\"columns\":[\"series_id\",\"timestamp\",\"horizon\",\"sample\",\"prediction\",\"mean\",\"residual_draw\","
            "\"coefficient_draw\",\"trend_draw\"],\"model\":\"piecewise_linear_seasonal\",\"records\":[],\"sample_count\":0}");
}

// Each series has 40 rows, the last two without a target. Those still have a fitted value, but no
// actual or residual.
TEST(PiecewiseOutputs, HistoryComponentsExplainEveryReceivedRow) {
  auto f = fitted(sampled(), 2);
  json::Value h = json::parse_value_text(f.history_components_json().value()).value();
  const auto& recs = h.find("records")->as_array();
  ASSERT_EQ(recs.size(), 80u);  // the rows with missing targets too
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const auto& r = recs[i];
    EXPECT_EQ(r.find("index")->as_u64(), i % 40);
    const bool missing = i % 40 >= 38;
    EXPECT_EQ(r.find("actual")->is_null(), missing);
    EXPECT_EQ(r.find("residual")->is_null(), missing);
    EXPECT_TRUE(r.find("fitted")->is_f64());
    if (!missing) {
      EXPECT_NEAR(r.find("residual")->as_f64() + r.find("fitted")->as_f64(), r.find("actual")->as_f64(), 1e-12);
    }
    // The first row of a series has no row before it; without the null at row 40, s1 would be
    // measured against the end of s0.
    if (i % 40 == 0) {
      EXPECT_TRUE(r.find("trend_movement")->is_null());
      EXPECT_TRUE(r.find("fitted_movement")->is_null());
    } else {
      // Exact equality also needs the numbers to come through the text unchanged.
      EXPECT_EQ(r.find("fitted_movement")->as_f64(), r.find("fitted")->as_f64() - recs[i - 1].find("fitted")->as_f64());
      EXPECT_EQ(r.find("trend_movement")->as_f64(), r.find("trend")->as_f64() - recs[i - 1].find("trend")->as_f64());
    }
  }
  // a history series without a fitted series (a stored state can hold one)
  auto partial = f;
  partial.fitted->series.erase("s1");
  EXPECT_EQ(partial.history_components_json().error().message(),
            "invalid input: missing fitted piecewise linear seasonal state for series \"s1\"");
  // samples start after the last training row, components after the anchor
  json::Value s = json::parse_value_text(f.samples_json(1).value()).value();
  json::Value c = json::parse_value_text(f.components_json(1).value()).value();
  // The last row with a target is index 37, 7 February, so samples begin on the 8th. The last
  // received row is index 39, 9 February, so components begin on the 10th.
  EXPECT_EQ(s.find("records")->as_array()[0].find("timestamp")->as_string(), "2024-02-08T00:00:00");
  EXPECT_EQ(c.find("records")->as_array()[0].find("timestamp")->as_string(), "2024-02-10T00:00:00");
}

// The panel runs from 9 to about 15, well inside the bounds 2 and 30. The component parts are on
// the scale of the linear predictor, but the trend is reported on the scale of the data, which is
// why it can be held against floor and cap.
TEST(PiecewiseOutputs, LogisticComponentsLieBetweenFloorAndCap) {
  auto c = sampled();
  c.growth = PiecewiseLinearGrowth::kLogistic;
  c.cap = 30.0;
  c.floor = 2.0;
  auto f = fitted(c);
  json::Value comp = json::parse_value_text(f.components_json(4).value()).value();
  for (const auto& r : comp.find("records")->as_array()) {
    EXPECT_EQ(r.find("component_scale")->as_string(), "logistic_linear_predictor");
    EXPECT_GT(r.find("trend")->as_f64(), 2.0);
    EXPECT_LT(r.find("trend")->as_f64(), 30.0);
  }
  json::Value s = json::parse_value_text(f.samples_json(4).value()).value();
  for (const auto& r : s.find("records")->as_array()) {
    EXPECT_GT(r.find("prediction")->as_f64(), 2.0);
    EXPECT_LT(r.find("prediction")->as_f64(), 30.0);
  }
}

// Nine series do not divide evenly among eight threads. The fit is done once outside the pools, so
// a difference could come from rendering alone.
TEST(PiecewiseOutputs, DocumentsDoNotDependOnTheThreadCount) {
  auto c = sampled();
  c.uncertainty_samples = 200;
  auto f = PiecewiseLinearSeasonalForecaster::create(c).value();
  ASSERT_TRUE(f.fit(panel(9, 50)).has_value());
  auto texts = [&](std::size_t threads) {
    parallel::Pool pool(threads);
    return pool.run([&] {
      return f.samples_json(7).value() + f.quantiles_json(7, std::nullopt).value() + f.components_json(3).value() +
             f.history_components_json().value() + f.to_json().value();
    });
  };
  EXPECT_EQ(texts(1), texts(8));
}

}  // namespace
}  // namespace venlora::forecasting::local
