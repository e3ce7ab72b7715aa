// The intermittent-demand methods and the per-series method chooser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forecasting/local/algorithms/intermittent.hpp"
#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/local/forecasters/intermittent.hpp"
#include "local_test_util.hpp"
#include "numbers.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting::local {
namespace {

using local_test::error_of;

// The message of an invalid-input error, "<ok>" or "<other>" otherwise.
template <class R>
std::string invalid(const R& r) {
  if (r.has_value()) return "<ok>";
  const auto* e = std::get_if<InvalidInput>(&r.error().value);
  // An error of another kind comes back as "<other>", so an expected message also proves that the
  // refusal was an invalid-input one. The text compared is the bare message, without the "invalid
  // input: " prefix.
  return e ? e->message : "<other>";
}
using local_test::frame_of;
using local_test::means_of;
using local_test::single;

using venlora::testing::kNaN;
using venlora::testing::kInf;
using M = IntermittentMethod;

// The objective is WAPE for every configuration built here, so the losses checked in the expert
// tests are absolute error over absolute demand. A test that needs an explicit validation window
// sets it on the returned copy.
IntermittentDemandConfig config(double alpha, double beta, std::uint64_t bucket) {
  return IntermittentDemandConfig{std::nullopt, alpha, beta, bucket, ForecastObjective{ForecastObjective::Kind::kWape}};
}

// Croston smooths the demand sizes 3 and 6 to 4.5 and the gaps 3 and 3 to 3, giving 4.5 / 3 = 1.5;
// SBA multiplies that by 1 - 0.5 / 2 and gets 1.125. For TSB the demand probability runs 0, 0.5,
// 0.25, 0.625 and the size 2, 3, hence 0.625 * 3 = 1.875. ADIDA drops the oldest value 5, smooths
// the bucket sums 1 and 2 to 1.5 and spreads that over 3 periods.
TEST(IntermittentMethods, WorkedForecasts) {
  struct Case {
    M method;
    std::vector<double> y;
    std::uint64_t horizon;
    IntermittentDemandConfig cfg;
    double want;
  } cases[] = {
      {M::kCroston, {0, 0, 3, 0, 0, 6}, 3, config(0.5, 0.5, 7), 1.5},
      {M::kSba, {0, 0, 3, 0, 0, 6}, 2, config(0.5, 0.5, 7), 1.125},
      {M::kTsb, {0, 2, 0, 4}, 2, config(0.5, 0.5, 7), 1.875},
      {M::kAdida, {5, 0, 1, 0, 0, 2, 0}, 2, config(0.5, 0.5, 3), 0.5},
      // Demands every period: p stays 1, the smoothed size: 2, 3, 5.5.
      {M::kCroston, {2, 4, 8}, 1, config(0.5, 0.5, 7), 5.5},
      // The positive oldest value is dropped: one bucket of zeros.
      {M::kAdida, {3, 0, 0, 0}, 2, config(0.5, 0.5, 3), 0.0},
      {M::kCroston, {0, 0, 0}, 2, config(1.0, 0.5, 7), 0.0},
      {M::kSba, {0, -0.0}, 1, config(0.3, 0.5, 7), 0.0},
      {M::kTsb, {0, 0}, 1, config(0.3, 0.5, 7), 0.0},
      {M::kZero, {4, 4}, 3, config(0.3, 0.5, 7), 0.0},
  };
  for (const auto& c : cases) {
    auto got = forecast_intermittent_method(c.method, c.y, c.horizon, c.cfg);
    ASSERT_TRUE(got.has_value()) << error_of(got);
    // Each method forecasts one constant level, so the expected path is that level repeated over
    // the horizon. Exact equality is possible because the expected values are short binary
    // fractions; -0.0 also compares equal to 0.0.
    EXPECT_EQ(*got, std::vector<double>(c.horizon, c.want)) << intermittent_method_name(c.method);
  }
}

// Most rows carry several faults at once, and the expected message tells which check must come
// first: horizon, then alpha, then beta for TSB, then the observations. Values are scanned from
// the oldest, so a -1 at index 3 is reported before a NaN at index 5. Reordering the checks
// changes the messages callers see.
TEST(IntermittentMethods, ChecksInOrder) {
  struct Case {
    M method;
    std::vector<double> y;
    std::uint64_t horizon;
    IntermittentDemandConfig cfg;
    std::string message;
  } cases[] = {
      {M::kCroston, {-1}, 0, config(5, 5, 0), "intermittent forecast horizon must be positive"},
      {M::kCroston, {-1}, 1, config(0, 5, 0), "alpha must be in (0, 1]"},
      {M::kSba, {-1}, 1, config(-0.1, 5, 0), "alpha must be in (0, 1]"},
      {M::kTsb, {-1}, 1, config(1.0000001, 5, 0), "alpha must be in (0, 1]"},
      {M::kAdida, {-1}, 1, config(kNaN, 5, 0), "alpha must be in (0, 1]"},
      {M::kTsb, {-1}, 1, config(1, 0, 0), "beta must be in (0, 1]"},
      {M::kTsb, {}, 1, config(1, 1, 0), "intermittent forecast requires at least one observation"},
      {M::kCroston, {1, 2, 3, -1, 5, kNaN}, 1, config(0.2, 0, 0), "intermittent observation at index 3 must be non-negative"},
      {M::kCroston, {1, kInf, -1}, 1, config(0.2, 0, 0), "intermittent observation at index 1 must be finite"},
      {M::kAdida, {1, 2}, 1, config(0.2, 0, 0), "ADIDA bucket_size must be positive"},
      {M::kAdida, {1, 2, 3, 4, 5}, 1, config(0.2, 0, 7), "ADIDA requires at least one complete bucket of 7 observations; got 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid(forecast_intermittent_method(c.method, c.y, c.horizon, c.cfg)), c.message);
  // beta is read by TSB only; zero checks nothing.
  EXPECT_TRUE(forecast_intermittent_method(M::kCroston, std::vector<double>{1}, 1, config(0.2, kNaN, 7)).has_value());
  // The zero method accepts a horizon of 0, NaN parameters, a zero bucket and no observations, and
  // answers with an empty forecast instead of an error.
  auto empty = forecast_intermittent_method(M::kZero, std::vector<double>{}, 0, config(kNaN, kNaN, 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Errors of -1 and 2 give an RMSE of sqrt(5 / 2) and a WAPE of 3 / 4. With all-zero actuals WAPE
// falls back to the plain sum of absolute errors, 0.5 + 1.5 = 2. The combined loss averages WAPE
// with RMSE over the mean absolute actual, whose floor of 1e-12 keeps a zero series from dividing
// by zero.
TEST(IntermittentMethods, ValidationLoss) {
  using K = ForecastObjective::Kind;
  struct Case {
    std::vector<double> a, f;
    K kind;
    double want;
  } cases[] = {
      {{1, 3}, {2, 1}, K::kRmse, std::sqrt(2.5)},
      {{1, 3}, {2, 1}, K::kWape, 0.75},
      {{0, 0}, {0.5, 1.5}, K::kWape, 2.0},
      {{0, 0}, {0, 0}, K::kRmseWape, 0.0},
      {{1, 3}, {2, 1}, K::kRmseWape, (std::sqrt(2.5) / 2.0 + 0.75) * 0.5},
      {{0, 0}, {1, 1}, K::kRmseWape, (1.0 / 1e-12 + 2.0) * 0.5},
  };
  for (const auto& c : cases) {
    auto got = intermittent_validation_loss(c.a, c.f, ForecastObjective{c.kind});
    ASSERT_TRUE(got.has_value());
    EXPECT_DOUBLE_EQ(*got, c.want);
  }
  EXPECT_EQ(invalid(intermittent_validation_loss(std::vector<double>{1}, std::vector<double>{1, 2}, ForecastObjective{})),
            "intermittent validation length mismatch");
}

IntermittentDemandExpert expert(std::optional<std::uint64_t> window = std::nullopt, double beta = 0.2) {
  auto cfg = config(0.2, beta, 7);
  cfg.validation_window = window;
  return IntermittentDemandExpert::create(cfg).value();
}

// Valid only after a successful fit: before it, the metadata holds null under "series". The entry
// is returned by value, so it does not depend on the metadata object built for this call.
json::Value series_entry(const IntermittentDemandExpert& e, std::size_t i) {
  return e.metadata_json().find("series")->as_array()[i];
}

// The expected windows follow a fifth of the shortest history, rounded down and kept within 1 to
// 8: 10 rows give 2, 2 rows are raised to 1 and 400 rows are cut from 80 to 8. The second series
// is 30 rows longer, so a rule that read the wrong series would fail, as with 10 rows, where 40
// would give 8.
TEST(IntermittentExpert, DefaultHoldouts) {
  struct Case {
    std::size_t shortest;
    std::uint64_t window;
  } cases[] = {{2, 1}, {4, 1}, {5, 1}, {10, 2}, {40, 8}, {400, 8}};
  for (const auto& c : cases) {
    auto e = expert();
    std::vector<double> y(c.shortest, 0.0), longer(c.shortest + 30, 1.0);
    y.back() = 2.0;
    ASSERT_TRUE(e.fit(frame_of({{"a", longer}, {"b", y}})).has_value());
    EXPECT_EQ(e.metadata_json().find("validation_window")->as_u64(), c.window) << c.shortest;
  }
}

TEST(IntermittentExpert, Selections) {
  // Training [2, 2, 2, 2] with beta 1: croston and tsb both forecast 2 and
  // tie; croston has the smaller code although tsb is evaluated first.
  auto tie = expert(std::nullopt, 1.0);
  ASSERT_TRUE(tie.fit(single({2, 2, 2, 2, 10})).has_value());
  EXPECT_EQ(series_entry(tie, 0).find("method")->as_string(), "croston");
  // The loss belongs to the training fit: a forecast of 2 against the held-out 10 is |10 - 2| / 10
  // = 0.8. The level checked next comes from a refit on all five rows, 2 + 0.2 * (10 - 2) = 3.6.
  EXPECT_DOUBLE_EQ(series_entry(tie, 0).find("validation_loss")->as_f64(), 0.8);
  EXPECT_DOUBLE_EQ(series_entry(tie, 0).find("level")->as_f64(), 3.6);

  // Ten rows: a training part of 8 admits adida, whose one bucket of the
  // last seven training values forecasts the holdout exactly.
  auto with_adida = expert();
  ASSERT_TRUE(with_adida.fit(single({100, 0, 0, 0, 0, 0, 0, 7, 1, 1})).has_value());
  EXPECT_EQ(series_entry(with_adida, 0).find("method")->as_string(), "adida");
  // The training part is the first eight values; dropping the oldest, 100, leaves a bucket that
  // sums to 7, or 1 per period, which matches the held-out 1 and 1 with no rounding.
  EXPECT_EQ(series_entry(with_adida, 0).find("validation_loss")->as_f64(), 0.0);
  // Seven rows: a training part of 6 does not.
  auto without = expert();
  ASSERT_TRUE(without.fit(single({100, 0, 0, 0, 0, 7, 1})).has_value());
  EXPECT_NE(series_entry(without, 0).find("method")->as_string(), "adida");

  // An all-zero training part leaves only zero, whatever the holdout.
  auto zeros = expert();
  ASSERT_TRUE(zeros.fit(frame_of({{"b", {0, 0, 0, 5}}, {"a", {1, 2, 0, 1}}})).has_value());
  // Series b is given first but reported second, after a, and the predictions follow the same
  // order.
  const auto b = series_entry(zeros, 1);
  EXPECT_EQ(b.find("series_id")->as_string(), "b");
  EXPECT_EQ(b.find("method")->as_string(), "zero");
  EXPECT_EQ(b.find("level")->as_f64(), 0.0);
  EXPECT_EQ(b.find("validation_loss")->as_f64(), 1.0);
  // The fraction counts the whole history, three zeros in four rows, while the method was chosen
  // on the three training rows alone. The level stays 0 although the full history contains a 5.
  EXPECT_EQ(b.find("zero_fraction")->as_f64(), 0.75);
  auto r = zeros.predict(2);
  ASSERT_TRUE(r.has_value()) << invalid(r);
  ASSERT_EQ(r->predictions.size(), 4u);
  EXPECT_EQ(r->predictions[2].series_id, "b");
  EXPECT_EQ(r->predictions[2].model, "intermittent_demand");
  EXPECT_EQ(r->predictions[3].mean, 0.0);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(json::write_compact(zeros.metadata_json()).rfind("{\"adida_bucket_size\":7,\"alpha\":0.2,\"beta\":0.2,", 0), 0u);
}

TEST(IntermittentExpert, Refusals) {
  auto e = expert();
  EXPECT_EQ(json::write_compact(e.metadata_json()),
            "{\"adida_bucket_size\":7,\"alpha\":0.2,\"beta\":0.2,\"model\":\"intermittent_demand\",\"objective\":\"wape\","
            "\"series\":null,\"validation_window\":null}");
  // The horizon is checked before the fitted state, so an unfitted expert still reports a horizon
  // of 0 first.
  EXPECT_EQ(invalid(e.predict(0)), "forecast horizon must be positive");
  EXPECT_EQ(invalid(e.predict(1)), "intermittent demand forecaster must be fitted");
  EXPECT_EQ(invalid(e.fit(single({3}))),
            "intermittent demand selection requires at least two rows per series for a real holdout");
  auto windowed = expert(4);
  // A window of 4 would use up the four rows of series b and leave nothing to train on; the
  // shortest history decides, although series a has five rows.
  EXPECT_EQ(invalid(windowed.fit(frame_of({{"a", {1, 0, 1, 0, 1}}, {"b", {0, 1, 0, 1}}}))),
            "intermittent demand validation_window must be smaller than every series history; minimum history is 4, got 4");
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // The frame itself permits missing targets, but this model refuses them. The NaN is reported
  // although a negative value follows it.
  EXPECT_EQ(invalid(e.fit(frame_of({{"a", {1, kNaN, -1}}}, missing))),
            "intermittent_demand requires observed finite targets; drop missing target rows or use a model that supports "
            "allow_missing_targets");
  // The row number counts through the whole frame: series a holds rows 0 and 1, so the third value
  // of b is row 4.
  EXPECT_EQ(invalid(e.fit(frame_of({{"a", {1, 0}}, {"b", {0, 2, -3}}}))),
            "intermittent demand target at row 4 must be non-negative");
  EXPECT_FALSE(e.fitted.has_value());

  auto bad = [](double alpha, double beta, std::uint64_t bucket, std::optional<std::uint64_t> window) {
    auto cfg = config(alpha, beta, bucket);
    cfg.validation_window = window;
    return invalid(IntermittentDemandExpert::create(cfg));
  };
  // Creation checks alpha, beta, bucket size and window in that order, each case repairing one
  // more field. Beta is checked here even though only TSB reads it, since the expert may try any
  // of the methods.
  EXPECT_EQ(bad(0, 0, 0, 0), "alpha must be in (0, 1]");
  EXPECT_EQ(bad(0.2, 0, 0, 0), "beta must be in (0, 1]");
  EXPECT_EQ(bad(0.2, 0.2, 0, 0), "intermittent demand ADIDA bucket_size must be positive");
  EXPECT_EQ(bad(0.2, 0.2, 7, 0), "intermittent demand validation_window must be positive");
}

TEST(IntermittentExpert, NonFiniteLossAndFailedFitKeepsState) {
  auto e = expert();
  ASSERT_TRUE(e.fit(single({0, 1, 0, 1, 0})).has_value());
  // Seven values near a quarter of the largest double overflow the ADIDA bucket sum.
  const double q = std::numeric_limits<double>::max() / 4;
  // Ten rows leave eight for training, enough for one bucket of seven, and 7 * max / 4 is
  // infinite. A candidate with a non-finite loss fails the whole fit; it is not skipped in favour
  // of another method.
  EXPECT_EQ(invalid(e.fit(single(std::vector<double>(10, q)))),
            "intermittent demand method adida produced a non-finite validation loss");
  // The earlier fit on five rows chose a window of 1, whereas ten rows would give 2, so this value
  // shows that the failed fit replaced nothing.
  EXPECT_EQ(e.metadata_json().find("validation_window")->as_u64(), 1u);
  EXPECT_EQ(e.fitted->states_by_series.size(), 1u);
}

// The automatic forecaster holds the expert through the common interface.
TEST(IntermittentExpert, AsForecastExpert) {
  ForecastExpert held(expert());
  EXPECT_EQ(held.model_name(), "intermittent_demand");
  auto frame = single({0, 3, 0, 0, 3, 0, 3, 0});
  auto direct = expert();
  ASSERT_TRUE(direct.fit(frame).has_value());
  ASSERT_TRUE(held.fit(frame).has_value());
  // The wrapped expert and the direct one are separate objects fitted to the same frame, so equal
  // means and equal metadata text show that the interface passes calls through without changing
  // results.
  EXPECT_EQ(means_of(held.predict(2).value()), means_of(direct.predict(2).value()));
  EXPECT_EQ(json::write_compact(held.metadata_json()), json::write_compact(direct.metadata_json()));
}

}  // namespace
}  // namespace venlora::forecasting::local
