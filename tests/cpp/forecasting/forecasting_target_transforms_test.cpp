// Target-transform wrappers: standardised and log1p targets, records mapped
// back, fit failures leaving the wrapper consistent.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forecasting/expert/target_transforms.hpp"
#include "forecasting_test_util.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting {
namespace {

using forecasting_test::day;
using forecasting_test::error_of;

// An inner expert that remembers the targets it was fitted on and answers
// with a fixed result; its fit fails when asked to.
struct Recorder {
  // Holds the targets as the inner expert receives them, so after the wrapper's transform. They
  // are replaced on each successful fit.
  std::vector<double> seen;
  ForecastResult answer;
  bool fail = false;
  CoreResult<void> fit(const ForecastFrame& frame) {
    // Returns before seen is touched, so a failing fit leaves the earlier targets in place.
    if (fail) return invalid_input("inner fit failed");
    seen.clear();
    for (const auto& r : frame.rows()) seen.push_back(r.target);
    return {};
  }
  // The horizon argument is ignored and no fit is needed, so what predict returns from a wrapper
  // differs from answer only by the wrapper's inverse mapping.
  CoreResult<ForecastResult> predict(std::uint64_t) const { return answer; }
  std::string_view model_name() const { return "recorder"; }
  json::Value metadata_json() const { return json::Value("inner-meta"); }
};

// Each series starts again at day 0 and takes one day per value, so series of different lengths
// overlap from the start.
ForecastFrame frame_of(std::vector<std::pair<std::string, std::vector<double>>> series) {
  std::vector<ForecastRow> rows;
  for (auto& [id, ys] : series)
    for (std::size_t i = 0; i < ys.size(); ++i) rows.push_back(ForecastRow::make(id, day(static_cast<unsigned>(i)), ys[i]));
  return ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), {}).value();
}

// An argument of nullopt leaves that part of the record absent, which lets a test check how a
// wrapper treats a missing part. The model name set here is what later appears as inner_model.
ForecastPredictionDetail scaling_detail(std::string series, std::optional<double> base, std::optional<double> correction,
                                       std::optional<double> variance) {
  ForecastPredictionDetail d;
  d.series_id = std::move(series);
  d.timestamp = day(5);
  d.model = "recorder";
  d.base_mean = base;
  d.spatial_correction = correction;
  d.kriging_variance = variance;
  return d;
}

// The interval reaches one unit to each side of the mean, so after scaling its half-width equals
// the scale of the series.
ForecastResult answer(std::string series, double mean, std::vector<ForecastPredictionDetail> details = {}) {
  ForecastPrediction p{series, day(5), 1, "recorder", mean};
  ForecastIntervalPrediction iv{series, day(5), 1, "recorder", 0.8, mean - 1.0, mean + 1.0};
  return ForecastResult::from_parts({p}, {iv}, std::move(details)).value();
}

TEST(ScaledTargetExpert, StandardisesAndMapsBack) {
  // Series a: mean 100, population sd 3 ([97, 103]); series b constant.
  Recorder inner;
  // These numbers are in the inner, standardised units; the expectations below are the same
  // numbers in target units.
  inner.answer = answer("a", 1.0, {scaling_detail("a", 2.0, 1.0, 2.0)});
  ScaledTargetExpert e(ForecastExpert(inner), "scaled_lag", 1e-6);
  ASSERT_TRUE(e.fit(frame_of({{"a", {97, 103}}, {"b", {5, 5, 5}}})).has_value());
  EXPECT_EQ(e.scaler().stats.at("a"), (LocalScaleStats{100.0, 3.0}));
  // A constant series has a deviation of 0, which is raised to the minimum scale of 1e-6 so that
  // standardising does not divide by zero.
  EXPECT_EQ(e.scaler().stats.at("b"), (LocalScaleStats{5.0, 1e-6}));
  EXPECT_TRUE(inner.seen.empty());  // the wrapper fitted its own copy
  auto r = e.predict(1).value();
  // Mapping back is mean + scale * value: 100 + 3 * 1 = 103. The inner interval 0..2 becomes
  // 100..106 in the same way.
  EXPECT_EQ(r.predictions[0].mean, 103.0);
  EXPECT_EQ(r.predictions[0].model, "scaled_lag");
  EXPECT_EQ(r.intervals[0].lower, 100.0);
  EXPECT_EQ(r.intervals[0].upper, 106.0);
  const auto& d = r.details[0];
  // Each part has its own inverse. The base mean is a level, 100 + 3 * 2 = 106; the correction is
  // a difference, so it is scaled without the shift, 3 * 1 = 3; the variance takes the squared
  // scale, 9 * 2 = 18.
  EXPECT_EQ(d.base_mean, 106.0);
  EXPECT_EQ(d.spatial_correction, 3.0);
  EXPECT_EQ(d.kriging_variance, 18.0);
  EXPECT_EQ(json::write_compact(*d.metadata),
            R"({"inner_metadata":null,"inner_model":"recorder","target_transform":"local_standard_scaler"})");
  // An absent decomposition stays absent and is not wrapped around a null.
  EXPECT_FALSE(d.component_decomposition.has_value());
  EXPECT_EQ(json::write_compact(e.metadata_json()),
            R"({"inner":"inner-meta","model":"scaled_lag","target_transform":{"min_scale":1e-6,"series_count":2,)"
            R"("stats":{"a":{"mean":100.0,"scale":3.0},"b":{"mean":5.0,"scale":1e-6}},"transform":"local_standard_scaler"}})");
}

TEST(ScaledTargetExpert, RefusalsAndFailedFitsKeepTheStatistics) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  Recorder inner;
  inner.answer = answer("z", 0.0);
  ScaledTargetExpert e(ForecastExpert(inner), "scaled_lag", 1e-6);
  ForecastFrameMetadata missing;
  // Allowing missing targets lets the NaN row into the frame, so the refusal checked below comes
  // from the wrapper.
  missing.allow_missing_targets = true;
  std::vector<ForecastRow> rows{ForecastRow::make("a", day(0), 1.0), ForecastRow::make("a", day(1), kNaN)};
  auto with_nan = ForecastFrame::create(rows, ForecastFrequency::daily(), missing).value();
  EXPECT_EQ(error_of(e.fit(with_nan)), "invalid input: scaled_lag requires observed finite targets; drop missing "
                                       "target rows or use a model that supports allow_missing_targets");
  // Overflowing sums give non-finite statistics.
  const double big = std::numeric_limits<double>::max();
  // The sum of two largest doubles is infinite, and so is the mean. The fit is refused although
  // each target is finite.
  EXPECT_EQ(error_of(e.fit(frame_of({{"a", {big, big}}}))), "invalid input: local standard scaler produced non-finite stats");
  ASSERT_TRUE(e.fit(frame_of({{"a", {1, 3}}})).has_value());
  auto stats = e.scaler().stats;
  // A failed inner fit keeps the statistics the inner state was fitted under.
  ForecastExpert failing(Recorder{{}, answer("a", 0.0), true});
  ScaledTargetExpert f(failing, "scaled_lag", 1e-6);
  EXPECT_EQ(error_of(f.fit(frame_of({{"a", {1, 3}}}))), "invalid input: inner fit failed");
  // Statistics for "a" could be computed from 1 and 3, but they are not kept when the inner fit
  // fails. This wrapper had no earlier fit, so it stays empty.
  EXPECT_TRUE(f.scaler().stats.empty());
  EXPECT_EQ(e.scaler().stats, stats);
  // A record of a series without statistics fails the whole prediction.
  EXPECT_EQ(error_of(e.predict(1)), "invalid input: missing local scale stats for series z");
}

TEST(Log1pTargetExpert, TransformsAndClampsBack) {
  Recorder inner;
  // Log-space values: a mean of -3 with an interval of -4..-2, all below zero once inverted.
  inner.answer = answer("a", -3.0, {scaling_detail("a", 1.0, -5.0, 2.5)});
  Log1pTargetExpert e(ForecastExpert(inner), "log1p_scaled_lag");
  // log1p(-0.5) is defined, so the refusal rests on the sign of the target and not on the domain
  // of the function.
  EXPECT_EQ(error_of(e.fit(frame_of({{"a", {0.0, -0.5}}}))), "invalid input: log1p target transform requires nonnegative targets");
  ASSERT_TRUE(e.fit(frame_of({{"a", {0.0, std::expm1(2.0)}}})).has_value());
  auto predicted = e.predict(1);
  ASSERT_TRUE(predicted.has_value()) << error_of(predicted);
  const auto& r = *predicted;
  EXPECT_EQ(r.predictions[0].mean, 0.0);  // expm1(-3) < 0 clamps to 0
  EXPECT_EQ(r.intervals[0].upper, std::expm1(-2.0) > 0 ? std::expm1(-2.0) : 0.0);
  const auto& d = r.details[0];
  EXPECT_DOUBLE_EQ(*d.base_mean, std::exp(1.0) - 1.0);
  // The correction is inverted as a difference of two levels: the clamped inverse of 1 - 5 = -4 is
  // 0, less the inverse base e - 1, which gives -(e - 1). Applying expm1 to the correction alone
  // would give another number.
  EXPECT_DOUBLE_EQ(*d.spatial_correction, -(std::exp(1.0) - 1.0));
  // The variance is not mapped back through the nonlinear inverse. Its field is emptied and the
  // log-space value 2.5 is kept in the metadata as inner_kriging_variance.
  EXPECT_FALSE(d.kriging_variance.has_value());
  EXPECT_EQ(json::write_compact(*d.metadata),
            R"({"inner_kriging_variance":2.5,"inner_metadata":null,"inner_model":"recorder","target_transform":"log1p"})");
  EXPECT_EQ(json::write_compact(e.metadata_json()),
            R"({"inner":"inner-meta","model":"log1p_scaled_lag","target_transform":{"inverse":"expm1_clamped_nonnegative","transform":"log1p"}})");

  // A correction without a base mean cannot be inverted.
  Recorder lone;
  auto d2 = scaling_detail("a", std::nullopt, 1.0, std::nullopt);
  // A time with a fraction of a second shows how the message prints it: 250,000,000 ns becomes
  // .250.
  d2.timestamp = forecasting_test::at(2024, 1, 6, 12, 30, 0, 250'000'000);
  lone.answer = ForecastResult::from_parts({ForecastPrediction{"a", d2.timestamp, 1, "recorder", 1.0}}, {}, {d2}).value();
  Log1pTargetExpert g(ForecastExpert(lone), "log1p");
  // This wrapper is used without a fit, as the log1p transform needs no statistics of its own.
  EXPECT_EQ(error_of(g.predict(1)),
            "invalid input: cannot invert log1p spatial correction without base_mean for series a at 2024-01-06 12:30:00.250");
}

// The two wrappers nest: components are wrapped twice, the outer transform outermost.
TEST(TargetTransforms, NestedWrappersCarryTheChain) {
  Recorder inner;
  auto d = scaling_detail("a", 0.0, std::nullopt, std::nullopt);
  d.component_decomposition = json::Value(1.5);
  inner.answer = answer("a", 0.0, {d});
  ScaledTargetExpert scaled(ForecastExpert(inner), "log1p_scaled_lag_transformed", 1e-6);
  Log1pTargetExpert outer(ForecastExpert(scaled), "log1p_scaled_lag");
  // The outer fit passes log1p(1) and log1p(3) to the scaler, which standardises those logs.
  // Predictions travel back in the opposite order: first unscaled, then through expm1.
  ASSERT_TRUE(outer.fit(frame_of({{"a", {1.0, 3.0}}})).has_value());
  auto r = outer.predict(1).value();
  EXPECT_EQ(json::write_compact(*r.details[0].component_decomposition),
            R"({"scale":"inner_transformed_target","target_transform":"log1p","value":{"scale":"inner_transformed_target",)"
            R"("target_transform":"local_standard_scaler","value":1.5}})");
  // The outer metadata names the wrapper directly beneath it, not the recorder at the bottom of
  // the chain.
  EXPECT_EQ(r.details[0].metadata->find("inner_model")->as_string(), "log1p_scaled_lag_transformed");
}

}  // namespace
}  // namespace venlora::forecasting
