// The piecewise forecaster as a record: fit driver, explicit timestamps of
// different lengths, the dynamic wrapper, thread-count independence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forecasting/expert/forecast_expert.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/intervals.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"
#include "piecewise_panel.hpp"

namespace venlora::forecasting::local {
namespace {

using piecewise_test::day;
using piecewise_test::panel;

// Fits the forecaster on the synthetic daily panel and checks it as a whole: predictions at given
// timestamps, copying inside the expert wrapper, equal results from one and eight threads, and
// overrides that install completely or not at all. The first four tests build their forecaster
// from this configuration, whose two interval levels yield two intervals per prediction. A
// forecaster is created, then fitted, and predicts after that. The last test needs no forecaster,
// since it checks the key built from a single prediction row.
PiecewiseLinearSeasonalConfig sampled_config() {
  PiecewiseLinearSeasonalConfig c;
  c.changepoints = 8;
  c.interval_levels = {0.5, 0.9};
  c.uncertainty_samples = 100;
  c.fit_loss = PiecewiseLinearFitLoss::kHuber;
  return c;
}

// The horizon is a timestamp's position in its own series' list, not its distance in days: day 60
// is 21 days after the last training day, 39, yet is fifth in the list of s1 and has horizon 5.
TEST(PiecewiseForecaster, TimestampListsOfDifferentLengthsAndTheirChecks) {
  auto f = PiecewiseLinearSeasonalForecaster::create(sampled_config()).value();
  ASSERT_TRUE(f.fit(panel(2, 40)).has_value());
  TimestampsBySeries ts = {{"s0", {day(40), day(41)}}, {"s1", {day(45), day(46), day(50), day(51), day(60)}}};
  auto r = f.validate_future_timestamps_by_series(ts).value();
  ASSERT_EQ(r.predictions.size(), 7u);
  EXPECT_EQ(r.predictions[1].horizon, 2u);
  EXPECT_EQ(r.predictions[6].horizon, 5u);
  EXPECT_EQ(r.predictions[6].timestamp, day(60));
  EXPECT_EQ(r.intervals.size(), 14u);
  // a missing fitted series is reported before an unknown one
  TimestampsBySeries bad = {{"s0", {day(40)}}, {"zz", {day(40)}}};
  EXPECT_EQ(f.validate_future_timestamps_by_series(bad).error().message(),
            "invalid input: future_timestamps_by_series is missing fitted series \"s1\"");
  EXPECT_EQ(f.fitted_series_ids().value(), (std::vector<std::string>{"s0", "s1"}));
}

// Fitting the copy must leave the wrapped original unfitted, so the original still refuses to
// predict and its metadata differs.
TEST(PiecewiseForecaster, WrapsAsAForecastExpertWithDeepCopies) {
  ForecastExpert expert(PiecewiseLinearSeasonalForecaster::create(sampled_config()).value());
  EXPECT_EQ(expert.model_name(), "piecewise_linear_seasonal");
  auto copy = expert;
  ASSERT_TRUE(copy.fit(panel(1, 30)).has_value());
  EXPECT_EQ(copy.predict(3).value().predictions.size(), 3u);
  EXPECT_EQ(expert.predict(1).error().message(), "invalid input: forecaster must be fitted before predict");
  EXPECT_NE(json::write_compact(copy.metadata_json()), json::write_compact(expert.metadata_json()));
}

// Sixteen series give eight threads work to split, and the comparison is exact, so a sum that
// depended on thread order would show.
TEST(PiecewiseForecaster, ResultsDoNotDependOnTheThreadCount) {
  auto run = [](std::size_t threads) {
    parallel::Pool pool(threads);
    return pool.run([] {
      auto f = PiecewiseLinearSeasonalForecaster::create(sampled_config()).value();
      EXPECT_TRUE(f.fit(panel(16, 120)).has_value());
      return std::make_pair(f.predict(20).value(), json::write_compact(f.metadata_json()));
    });
  };
  auto one = run(1), eight = run(8);
  EXPECT_EQ(one.first, eight.first);
  EXPECT_EQ(one.second, eight.second);
}

// The bad override pairs a horizon key of 0 with a new level list; after the error neither may
// have reached the configuration.
TEST(PiecewiseForecaster, OverridesInstallOnlyAValidConfiguration) {
  auto f = PiecewiseLinearSeasonalForecaster::create(sampled_config()).value();
  PiecewisePredictionOverrides bad;
  bad.trend_adjustments = TrendAdjustmentMap{{0, 1.0}};
  bad.interval_levels = std::vector<double>{};
  auto before = f.config;
  EXPECT_EQ(f.apply_prediction_overrides(bad).error().message(),
            "invalid input: trend_adjustments horizon keys must be positive");
  EXPECT_EQ(f.config, before);
  // An empty level list is a value of its own and replaces {0.5, 0.9}.
  PiecewisePredictionOverrides good;
  good.interval_levels = std::vector<double>{};
  good.uncertainty_samples = 3;
  ASSERT_TRUE(f.apply_prediction_overrides(good).has_value());
  EXPECT_TRUE(f.config.interval_levels.empty());
  EXPECT_EQ(f.config.uncertainty_samples, 3u);
}

TEST(PiecewiseForecaster, PredictionRowKeys) {
  struct Case {
    json::Value horizon;
    std::string key;
  };
  // The literals are split because a hex escape takes in any hex digits that follow it. A horizon
  // that is not an unsigned integer is written as 0, even 3.0.
  const Case cases[] = {{json::Value(std::uint64_t{3}), "a\x1f" "2024-01-01T00:00:00\x1f" "3"},
                        {json::Value(3.0), "a\x1f" "2024-01-01T00:00:00\x1f" "0"},
                        {json::Value(std::int64_t{-1}), "a\x1f" "2024-01-01T00:00:00\x1f" "0"}};
  for (const auto& c : cases) {
    json::Value row = json::Value::object();
    row.set("series_id", "a");
    row.set("timestamp", "2024-01-01T00:00:00");
    row.set("horizon", c.horizon);
    EXPECT_EQ(prediction_row_key(row), c.key);
  }
  // A missing field or a series id that is not a string becomes empty text, but both separators
  // stay.
  json::Value empty = json::Value::object();
  empty.set("series_id", 5);
  EXPECT_EQ(prediction_row_key(empty), std::string("\x1f\x1f") + "0");
}

}  // namespace
}  // namespace venlora::forecasting::local
