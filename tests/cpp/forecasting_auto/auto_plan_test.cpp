// The start of an automatic fit: the frame checks with their numbers, the
// rolling origins and the plan's lag features.
#include <gtest/gtest.h>

#include <limits>

#include "forecasting/auto/plan.hpp"
#include "forecast_fixtures.hpp"

namespace venlora::testing {
namespace {

using V = std::vector<std::size_t>;

// Each target equals its row position, so {{"a", 3}} gives 0, 1, 2 and a slice of targets can be
// read as row numbers. The values start at 0 and are never negative.
std::map<std::string, std::vector<double>> ramp(std::map<std::string, std::size_t> lengths) {
  std::map<std::string, std::vector<double>> out;
  for (const auto& [id, n] : lengths) {
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>(i);
    out[id] = y;
  }
  return out;
}

TEST(AutoForecastPreparation, CheckTextsInOrder) {
  struct Case {
    std::map<std::string, std::size_t> lengths;
    std::optional<std::uint64_t> window;
    std::uint64_t origins;
    std::string expected;
  };
  // The shortest series sets the limits, so "a" with 4 rows fails beside "b" with 30. With 4
  // training rows kept, 50 rows allow a window of at most 50 - 4 = 46. A window of 8 then allows
  // 46 / 8 = 5 origins, rounded down, and 5 rows with a window of 1 allow just one.
  const Case cases[] = {
      {{{"a", 4}, {"b", 30}}, std::nullopt, 2,
       "auto forecast requires more than 4 rows per series for a real holdout; minimum history is 4"},
      {{{"a", 5}}, std::nullopt, 2,
       "auto forecast validation_origin_count must be <= 1 for validation_window=1 while retaining 4 training rows per "
       "series; got 2"},
      {{{"a", 50}}, 47, 1, "auto forecast validation_window must be <= 46 to retain 4 training rows per series; got 47"},
      {{{"a", 50}}, std::nullopt, 6,
       "auto forecast validation_origin_count must be <= 5 for validation_window=8 while retaining 4 training rows per "
       "series; got 6"},
  };
  for (const auto& c : cases) {
    fc::AutoForecastConfig config;
    config.validation_window = c.window;
    config.validation_origin_count = c.origins;
    auto prep = fc::prepare_auto_forecast(config, daily_frame(ramp(c.lengths)));
    ASSERT_FALSE(prep.has_value()) << c.expected;
    EXPECT_EQ(message_of(prep.error()), c.expected);
  }
  // 50 rows: w = min(10, 46, 8) and five origins fit; 5 rows with one origin.
  fc::AutoForecastConfig config;
  config.validation_origin_count = 5;
  // Five origins of 8 rows hold out 40 of the 50, which leaves 10 for the earliest training part.
  EXPECT_EQ(fc::prepare_auto_forecast(config, daily_frame(ramp({{"a", 50}})))->validation_window, 8u);
  config.validation_origin_count = 1;
  // The smallest history that works: one held-out row and exactly the 4 training rows required.
  EXPECT_EQ(fc::prepare_auto_forecast(config, daily_frame(ramp({{"a", 5}})))->validation_window, 1u);

  // The target check comes first even when the frame allows missing targets.
  fc::ForecastFrameMetadata loose;
  loose.allow_missing_targets = true;
  loose.allow_irregular = true;
  // Three rows are also too few and the frame is marked irregular, so getting the target text
  // shows that this check runs before the other two.
  auto nan = ramp({{"a", 3}});
  nan["a"][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(message_of(fc::prepare_auto_forecast(config, daily_frame(nan, loose)).error()),
            "venlora_auto_forecast requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  // With finite targets the regularity check answers next, still ahead of the row count, which 3
  // rows would fail as well.
  EXPECT_EQ(message_of(fc::prepare_auto_forecast(config, daily_frame(ramp({{"a", 3}}), loose)).error()),
            "venlora_auto_forecast requires a regular ForecastFrame; use a regularized frame or a model that supports "
            "irregular history");
}

TEST(AutoForecastPreparation, RollingOriginLayout) {
  fc::AutoForecastConfig config;
  config.validation_window = 3;
  config.validation_origin_count = 2;
  // Training for an origin ends where its holdout starts, counted back from the end of each
  // series. For "a" with 12 rows that is 12 - 2 * 3 = 6 and then 9; for "b" with 15 rows it is 9
  // and then 12.
  auto prep = fc::prepare_auto_forecast(config, daily_frame(ramp({{"a", 12}, {"b", 15}}))).value();
  ASSERT_EQ(prep.origins.size(), 2u);
  auto targets = [](const std::vector<fc::ForecastRow>& rows, const std::string& id) {
    std::vector<double> out;
    for (const auto& r : rows)
      if (r.series_id == id) out.push_back(r.target);
    return out;
  };
  using D = std::vector<double>;
  // Rows hold their own position as target.
  EXPECT_EQ(targets(prep.origins[0].training.rows(), "a"), (D{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(targets(prep.origins[0].holdout, "a"), (D{6, 7, 8}));
  // The training part grows: the second origin trains on rows 6 to 8, which the first one held
  // out, and the two holdouts do not overlap.
  EXPECT_EQ(targets(prep.origins[1].training.rows(), "a"), (D{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(targets(prep.origins[1].holdout, "a"), (D{9, 10, 11}));
  // A longer series keeps more training rows and gives as many holdout rows.
  EXPECT_EQ(targets(prep.origins[0].holdout, "b"), (D{9, 10, 11}));
  EXPECT_EQ(targets(prep.origins[1].holdout, "b"), (D{12, 13, 14}));
  EXPECT_EQ(prep.origins[0].holdout.front().series_id, "a");
  // Zero counts as nonnegative, since the ramps start there.
  EXPECT_TRUE(prep.nonnegative_output);
  EXPECT_EQ(*prep.plan.validation_window, 3u);

  auto negative = ramp({{"a", 12}});
  // One negative target, even in the oldest row, is enough to turn the flag off.
  negative["a"][0] = -1;
  EXPECT_FALSE(fc::prepare_auto_forecast(config, daily_frame(negative))->nonnegative_output);
}

TEST(AutoForecastPlan, RestrictionAndSeasonMultiples) {
  // "b" is always 5 rows longer, so the expected limits hold only if the shorter series decides.
  auto training_rows = [](std::size_t n) { return daily_rows(ramp({{"a", n}, {"b", n + 5}})); };
  fc::AutoForecastConfig config;
  // The lag of 30 lies beyond every limit in this test and has to disappear from each plan.
  config.lag.lags = {1, 3, 30};
  config.lag.rolling_mean_windows = {5};
  // Unsorted and with a duplicate on purpose; the plan returns the percents sorted and unique.
  config.lag.ewm_alpha_percents = {50, 20, 50};
  config.lag.difference_lags = {1};
  // l = 29, lag_plus in the roster: limit = min(28, 29 - 8 - 1) = 20.
  const auto plan = fc::build_auto_forecast_plan(config, training_rows(29), 8);
  // The season of 7 adds its multiples up to the limit of 20, so 7 and 14 but not 21, merged in
  // order with the configured lags.
  EXPECT_EQ(plan.lag.lags, (V{1, 3, 7, 14}));
  EXPECT_EQ(plan.lag.rolling_mean_windows, (V{5, 7, 14}));
  EXPECT_EQ(plan.lag.rolling_std_windows, (V{7, 14}));
  EXPECT_EQ(plan.lag.rolling_min_windows, (V{7, 14}));
  EXPECT_EQ(plan.lag.rolling_max_windows, (V{7, 14}));
  EXPECT_EQ(plan.lag.rolling_trend_windows, (V{7, 14}));
  EXPECT_EQ(plan.lag.difference_lags, (V{1, 7, 14}));
  EXPECT_TRUE(plan.lag.partial_rolling_mean_windows.empty());
  // Percents are not row counts, so the limit of 20 does not remove 50.
  EXPECT_EQ(plan.lag.ewm_alpha_percents, (std::vector<std::uint8_t>{20, 50}));
  EXPECT_EQ(*plan.validation_window, 8u);

  // Without lag_plus in the roster the limit stays l - 1 = 28: four multiples.
  config.max_candidate_count = 11;
  // The higher limit lets in 21 and 28, while 30 is still dropped.
  EXPECT_EQ(fc::build_auto_forecast_plan(config, training_rows(29), 8).lag.lags, (V{1, 3, 7, 14, 21, 28}));
  // A season of 1 adds nothing.
  config.season_length = 1;
  EXPECT_EQ(fc::build_auto_forecast_plan(config, training_rows(29), 8).lag.lags, (V{1, 3}));
  // No training rows: a limit of 0 keeps only the fallback-free lists.
  EXPECT_TRUE(fc::build_auto_forecast_plan(config, {}, 8).lag.lags.empty());
}

}  // namespace
}  // namespace venlora::testing
