/*
 * Checks the path from a lag feature config to rows of feature values. A config is validated into
 * a builder that fixes the column names, and the builder then serves two routes: training rows for
 * whole series, and a single row for one series at a given time. Both use just the targets before
 * the row's own timestamp, and they must agree on the same history. Most expected numbers are
 * small enough to work out by hand. Calendar features are also tested alone, and a last check on
 * the training route compares one thread with eight.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/lag_features/builder.hpp"
#include "forecasting/lag_features/calendar.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting_test_util.hpp"
#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace fc = venlora::forecasting;
using fc::CalendarFeature;
using fc::ForecastRow;
using fc::LagFeatureConfig;
using K = fc::CalendarFeature::Kind;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
// Sine and cosine results are compared exactly, so the expected expressions multiply before they
// divide. Regrouping them could change the last bit.
constexpr double kTwoPi = 6.283185307179586;

// Uses 13:00 rather than midnight, so a date feature that let the hour leak in would show up. The
// argument t is the row's position in its series, which the elapsed index test passes in.
double cal(K kind, int y, unsigned m, unsigned d, std::uint64_t t = 0) {
  return CalendarFeature::of(kind).value(at(y, m, d, 13), t);
}

// Gives one row per day from day(0). The list of covariates may be shorter than the targets; the
// rows past its end get an empty map.
std::vector<ForecastRow> series(const std::string& id, std::vector<double> targets,
                                std::vector<std::map<std::string, double>> cov = {}) {
  std::vector<ForecastRow> rows;
  for (std::size_t i = 0; i < targets.size(); ++i)
    rows.push_back(ForecastRow::make(id, day(static_cast<unsigned>(i)), targets[i], i < cov.size() ? cov[i] : std::map<std::string, double>{}));
  return rows;
}

// Unwraps the result directly, so it is meant for valid configs. Tests of rejected configs call
// lag_feature_builder themselves to read the error.
fc::LagFeatureBuilder builder(LagFeatureConfig c) { return fc::lag_feature_builder(std::move(c)).value(); }
}  // namespace

TEST(CalendarFeatures, ValuesByDate) {
  // 1 January 2024 is a Monday, so weeks count from Monday as 0 to Sunday as 6.
  EXPECT_EQ(cal(K::kDayOfWeek, 2024, 1, 1), 0.0);
  EXPECT_EQ(cal(K::kDayOfWeekSin, 2024, 1, 1), 0.0);
  EXPECT_EQ(cal(K::kDayOfWeekCos, 2024, 1, 1), 1.0);
  EXPECT_EQ(cal(K::kDayOfWeek, 2024, 1, 7), 6.0);
  EXPECT_EQ(cal(K::kDayOfWeekSin, 2024, 1, 3), std::sin(2.0 * kTwoPi / 7.0));
  EXPECT_EQ(cal(K::kMonth, 2024, 2, 29), 2.0);
  EXPECT_EQ(cal(K::kDay, 2024, 2, 29), 29.0);
  // 31 days of January plus 29 make 60, which counts from 1 rather than 0.
  EXPECT_EQ(cal(K::kDayOfYear, 2024, 2, 29), 60.0);
  EXPECT_EQ(cal(K::kMonthEnd, 2024, 2, 29), 1.0);
  EXPECT_EQ(cal(K::kMonthStart, 2024, 2, 29), 0.0);
  // The month end flag covers the last three days of the month. February 2023 has 28 days, so the
  // 26th is in and the 25th is out.
  EXPECT_EQ(cal(K::kMonthEnd, 2023, 2, 26), 1.0);
  EXPECT_EQ(cal(K::kMonthEnd, 2023, 2, 25), 0.0);
  EXPECT_EQ(cal(K::kMonthEnd, 2024, 12, 30), 1.0);
  EXPECT_EQ(cal(K::kMonthEnd, 2024, 12, 31), 1.0);
  EXPECT_EQ(cal(K::kDayOfYear, 2024, 12, 31), 366.0);
  for (unsigned d : {1u, 2u, 3u}) EXPECT_EQ(cal(K::kMonthStart, 2024, 5, d), 1.0);
  EXPECT_EQ(cal(K::kMonthStart, 2024, 5, 4), 0.0);
  for (unsigned d : {14u, 15u, 16u}) EXPECT_EQ(cal(K::kMonthMiddle, 2024, 5, d), 1.0);
  EXPECT_EQ(cal(K::kMonthMiddle, 2024, 5, 13), 0.0);
  EXPECT_EQ(cal(K::kMonthMiddle, 2024, 5, 17), 0.0);
  // The month's angle starts from zero in January, so July is 6 twelfths of the circle.
  EXPECT_EQ(cal(K::kMonthSin, 2024, 1, 9), 0.0);
  EXPECT_EQ(cal(K::kMonthCos, 2024, 1, 9), 1.0);
  EXPECT_EQ(cal(K::kMonthSin, 2024, 7, 9), std::sin(6.0 * kTwoPi / 12.0));
  EXPECT_EQ(cal(K::kMonthCos, 2024, 7, 9), std::cos(6.0 * kTwoPi / 12.0));
  // The day's angle divides by the length of its own month: the 31st of January is 30/31 of the
  // circle, and the first of a month is 0.
  EXPECT_EQ(cal(K::kDaySin, 2024, 1, 31), std::sin(30.0 * kTwoPi / 31.0));
  EXPECT_EQ(cal(K::kDayCos, 2024, 3, 1), 1.0);
  EXPECT_EQ(cal(K::kElapsedIndex, 2024, 3, 1, 42), 42.0);
  // The last representable month has no following month: the flag is 0.
  EXPECT_EQ(CalendarFeature::of(K::kMonthEnd).value(venlora::datetime::max_datetime(), 0), 0.0);
  std::vector<double> phase;
  // The date stays at day(0) while t moves, so the phase depends on the position alone: t = 7
  // gives 0 again and t = 8 gives 1.
  for (std::uint64_t t = 0; t < 9; ++t) phase.push_back(CalendarFeature::elapsed_phase(7).value(day(0), t));
  EXPECT_EQ(phase, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 0, 1}));
  // The period is not part of the name. Two phases in one config would share a column name, and
  // validation refuses that pair.
  EXPECT_EQ(CalendarFeature::elapsed_phase(7).column_name(), "calendar_elapsed_phase");
}

TEST(LagFeatureConfig, ValidationMessages) {
  // Starts from an empty config, applies one change and returns the error text, or "<ok>" if the
  // config is accepted.
  auto with = [](auto mutate) {
    LagFeatureConfig c;
    mutate(c);
    return error_of(fc::lag_feature_builder(std::move(c)));
  };
  // Interactions multiply covariate columns by calendar columns. With neither present they add no
  // column, so the config still counts as empty.
  EXPECT_EQ(with([](auto& c) { c.covariate_calendar_interactions = true; }),
            "invalid input: lag feature config must contain at least one feature");
  // One bad entry is enough to refuse the whole list.
  EXPECT_EQ(with([](auto& c) { c.lags = {1, 0}; }), "invalid input: target lags must be positive");
  EXPECT_EQ(with([](auto& c) { c.rolling_mean_windows = {0}; }), "invalid input: rolling mean windows must be positive");
  EXPECT_EQ(with([](auto& c) { c.partial_rolling_mean_windows = {0}; }),
            "invalid input: partial rolling mean windows must be positive");
  EXPECT_EQ(with([](auto& c) { c.rolling_std_windows = {0}; }),
            "invalid input: rolling standard deviation windows must be positive");
  EXPECT_EQ(with([](auto& c) { c.rolling_min_windows = {0}; }), "invalid input: rolling minimum windows must be positive");
  EXPECT_EQ(with([](auto& c) { c.rolling_max_windows = {0}; }), "invalid input: rolling maximum windows must be positive");
  EXPECT_EQ(with([](auto& c) { c.ewm_alpha_percents = {0}; }), "invalid input: EWM alpha percents must be in 1..=100");
  EXPECT_EQ(with([](auto& c) { c.ewm_alpha_percents = {101}; }), "invalid input: EWM alpha percents must be in 1..=100");
  EXPECT_EQ(with([](auto& c) { c.difference_lags = {0}; }), "invalid input: difference lags must be positive");
  // A single point has no slope, so the smallest trend window is 2 where other windows may be 1.
  EXPECT_EQ(with([](auto& c) { c.rolling_trend_windows = {1}; }), "invalid input: rolling trend windows must be at least 2");
  // This config breaks two rules at once. The message shows that the period is checked before the
  // number of phases.
  EXPECT_EQ(with([](auto& c) { c.calendar_features = {CalendarFeature::elapsed_phase(1), CalendarFeature::elapsed_phase(7)}; }),
            "invalid input: elapsed calendar phase periods must be at least 2");
  EXPECT_EQ(with([](auto& c) { c.calendar_features = {CalendarFeature::elapsed_phase(3), CalendarFeature::elapsed_phase(7)}; }),
            "invalid input: at most one elapsed calendar phase period is supported");
  EXPECT_EQ(with([](auto& c) { c.covariate_features = {"a", ""}; }), "invalid input: covariate feature names must not be empty");
  EXPECT_EQ(with([](auto& c) { c.covariate_features = {"a", "a"}; }), "invalid input: covariate feature names must be unique");
  EXPECT_EQ(with([](auto& c) { c.covariate_indicator_values = {{"", {1}}}; }),
            "invalid input: covariate indicator names must not be empty");
  EXPECT_EQ(with([](auto& c) { c.covariate_indicator_values = {{"promo", {}}}; }),
            "invalid input: covariate indicator promo must include at least one value");
  EXPECT_EQ(with([](auto& c) { c.covariate_indicator_values = {{"promo", {1, NAN}}}; }),
            "invalid input: covariate indicator promo values must be finite");
  // Levels are compared with a tolerance: a gap of 5e-13 counts as the same value, while the gap
  // of 1e-5 in the next case does not.
  EXPECT_EQ(with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.0000000000005}}}; }),
            "invalid input: covariate indicator promo values must be unique");
  EXPECT_EQ(with([](auto& c) { c.covariate_indicator_values = {{"promo", {1.0, 1.00001}}}; }), "<ok>");
}

TEST(LagFeatureConfig, ColumnNamesInOrder) {
  // The families are not set here in the order of the columns. Calendar features are set before
  // differences, for instance, yet their columns come after the trend.
  LagFeatureConfig c;
  c.lags = {1, 7};
  c.rolling_mean_windows = {3};
  c.partial_rolling_mean_windows = {30};
  c.rolling_std_windows = {4};
  c.rolling_min_windows = {5};
  c.rolling_max_windows = {6};
  // The percent is padded to three digits, so 5 becomes 005.
  c.ewm_alpha_percents = {5, 100};
  c.calendar_features = {CalendarFeature::of(K::kDayOfWeek), CalendarFeature::elapsed_phase(7)};
  c.difference_lags = {1};
  c.rolling_trend_windows = {2};
  c.covariate_features = {"price"};
  c.covariate_indicator_values = {{"c", {0, 1, -2.5}}};
  // Each of the 4 covariate columns (price and three levels of c) is paired with both calendar
  // columns, which adds 8 names to the 17 before them. The calendar column changes fastest.
  c.covariate_calendar_interactions = true;
  auto b = builder(c);
  EXPECT_EQ(b.feature_names,
            (std::vector<std::string>{
                "target_lag_1", "target_lag_7", "target_roll_mean_3", "target_partial_roll_mean_30", "target_roll_std_4",
                "target_roll_min_5", "target_roll_max_6", "target_ewm_alpha_005", "target_ewm_alpha_100",
                "target_delta_lag_1", "target_roll_trend_2", "calendar_day_of_week", "calendar_elapsed_phase",
                "covariate_price", "covariate_c_is_0", "covariate_c_is_1", "covariate_c_is_neg2p500000",
                "covariate_price_x_calendar_day_of_week", "covariate_price_x_calendar_elapsed_phase",
                "covariate_c_is_0_x_calendar_day_of_week", "covariate_c_is_0_x_calendar_elapsed_phase",
                "covariate_c_is_1_x_calendar_day_of_week", "covariate_c_is_1_x_calendar_elapsed_phase",
                "covariate_c_is_neg2p500000_x_calendar_day_of_week", "covariate_c_is_neg2p500000_x_calendar_elapsed_phase"}));
  // Whole numbers are printed without decimals and others with six. "neg" replaces the minus sign
  // and "p" the decimal point, as in neg1p500000.
  EXPECT_EQ(fc::indicator_level_label(3), "3");
  EXPECT_EQ(fc::indicator_level_label(-2), "neg2");
  EXPECT_EQ(fc::indicator_level_label(0.25), "0p250000");
  EXPECT_EQ(fc::indicator_level_label(-1.5), "neg1p500000");
  // The sign of negative zero is kept, so its label differs from that of plain zero.
  EXPECT_EQ(fc::indicator_level_label(-0.0), "neg0");
}

TEST(LagFeatureConfig, LookbackAndJson) {
  LagFeatureConfig only_calendar;
  only_calendar.calendar_features = {CalendarFeature::of(K::kMonth)};
  EXPECT_EQ(only_calendar.max_lookback(), 0u);
  LagFeatureConfig partial;
  partial.partial_rolling_mean_windows = {30};
  // A partial mean makes do with whatever rows exist, so one earlier row is enough even for a
  // window of 30.
  EXPECT_EQ(partial.max_lookback(), 1u);
  LagFeatureConfig lags;
  lags.lags = {1, 7};
  lags.difference_lags = {7};
  // A difference starts from the previous row and goes back 7 more, so it needs 1 + 7 = 8 rows and
  // outweighs the lag of 7.
  EXPECT_EQ(lags.max_lookback(), 8u);
  LagFeatureConfig huge;
  // Adding the extra row to SIZE_MAX would wrap to 0 and claim that no history is needed, so the
  // result must stop at the maximum.
  huge.difference_lags = {SIZE_MAX};
  EXPECT_EQ(huge.max_lookback(), SIZE_MAX);

  LagFeatureConfig c;
  c.lags = {1};
  c.ewm_alpha_percents = {50};
  c.calendar_features = {CalendarFeature::of(K::kMonthEnd), CalendarFeature::elapsed_phase(7)};
  c.covariate_features = {"p"};
  // Given as z then a, but written in key order. Unset lists still appear in the text as empty
  // arrays, and a phase is written as an object holding its period.
  c.covariate_indicator_values = {{"z", {1.5}}, {"a", {0}}};
  EXPECT_EQ(venlora::json::write_compact(c.to_json_value()),
            "{\"calendar_features\":[\"MonthEnd\",{\"ElapsedPhase\":7}],\"covariate_calendar_interactions\":false,"
            "\"covariate_features\":[\"p\"],\"covariate_indicator_values\":{\"a\":[0.0],\"z\":[1.5]},\"difference_lags\":[],"
            "\"ewm_alpha_percents\":[50],\"lags\":[1],\"partial_rolling_mean_windows\":[],\"rolling_max_windows\":[],"
            "\"rolling_mean_windows\":[],\"rolling_min_windows\":[],\"rolling_std_windows\":[],\"rolling_trend_windows\":[]}");
}

TEST(LagTrainingRows, FeatureValuesByHand) {
  LagFeatureConfig c;
  c.lags = {1};
  c.rolling_mean_windows = {2};
  c.partial_rolling_mean_windows = {7};
  // The deviation divides by the window length: for 1 and 3 the mean is 2 and the squares sum to
  // 2, so sqrt(2 / 2) = 1. Dividing by one less would give about 1.41.
  c.rolling_std_windows = {2};
  c.rolling_min_windows = {2};
  c.rolling_max_windows = {2};
  c.ewm_alpha_percents = {50};
  c.difference_lags = {1};
  c.rolling_trend_windows = {2};
  // Set last, and also last in the row, because calendar columns follow the columns made from
  // targets.
  c.calendar_features = {CalendarFeature::of(K::kElapsedIndex)};
  auto b = builder(c);
  // Targets 1, 3, 4: only position 2 has the two rows every feature needs.
  auto rows = fc::build_lag_training_rows(b, series("s", {1, 3, 4}));
  ASSERT_TRUE(rows.has_value()) << error_of(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  // lag 3; mean 2; partial mean 2; std 1; min 1; max 3; ewm 0.5*3 + 0.5*1 = 2;
  // delta 3 - 1 = 2; trend (3 - 1) / 1 = 2; elapsed index 2.
  EXPECT_EQ(r.features, (std::vector<double>{3, 2, 2, 1, 1, 3, 2, 2, 2, 2}));
  EXPECT_EQ(r.target, 4.0);
  EXPECT_EQ(r.timestamp, day(2));

  LagFeatureConfig e;
  e.ewm_alpha_percents = {50};
  // The average starts from the first target, so position 1 gives 10 and position 2 gives 0.5*20 +
  // 0.5*10 = 15. One earlier row is enough, so just position 0 is dropped.
  auto ewm = fc::build_lag_training_rows(builder(e), series("s", {10, 20, 30})).value();
  ASSERT_EQ(ewm.size(), 2u);
  EXPECT_EQ(ewm[0].features[0], 10.0);
  EXPECT_EQ(ewm[1].features[0], 15.0);

  LagFeatureConfig trend;
  trend.rolling_trend_windows = {3};
  // The difference column comes before the trend column, whatever order they are set in.
  trend.difference_lags = {1};
  auto tr = fc::build_lag_training_rows(builder(trend), series("s", {1, 2, 4, 9})).value();
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].features, (std::vector<double>{2.0, 1.5}));  // delta 4 - 2, trend (4 - 1) / 2

  LagFeatureConfig partial;
  partial.partial_rolling_mean_windows = {7};
  auto pm = fc::build_lag_training_rows(builder(partial), series("s", {1, 2, 9})).value();
  // Index 1 is position 2, because position 0 has no earlier row and gives no training row.
  EXPECT_EQ(pm[1].features[0], 1.5);  // position 2 averages the two rows before it
}

TEST(LagTrainingRows, GroupingAndCalendarOnly) {
  LagFeatureConfig c;
  c.calendar_features = {CalendarFeature::of(K::kElapsedIndex)};
  // Series b goes in first to show that the output is ordered by series id rather than by input
  // order.
  auto rows = series("b", {1, 2});
  auto a = series("a", {5, 6, 7});
  rows.insert(rows.end(), a.begin(), a.end());
  // Calendar features need no history, so no row is dropped: 3 + 2 = 5. The elapsed index restarts
  // at 0 for each series.
  auto out = fc::build_lag_training_rows(builder(c), rows).value();
  ASSERT_EQ(out.size(), 5u);
  std::vector<std::string> ids;
  std::vector<double> index;
  for (const auto& r : out) {
    ids.push_back(r.series_id);
    index.push_back(r.features[0]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a", "a", "b", "b"}));
  EXPECT_EQ(index, (std::vector<double>{0, 1, 2, 0, 1}));

  LagFeatureConfig lag1;
  lag1.lags = {1};
  // A series too short for the lookback gives an empty result here, not an error.
  EXPECT_TRUE(fc::build_lag_training_rows(builder(lag1), series("s", {1})).value().empty());
  EXPECT_EQ(fc::build_lag_training_rows(builder(lag1), series("s", {1, 2})).value().size(), 1u);
}

TEST(LagTrainingRows, CovariatesAndFailures) {
  LagFeatureConfig c;
  c.covariate_features = {"p"};
  c.covariate_indicator_values = {{"q", {0, 1}}};
  c.calendar_features = {CalendarFeature::of(K::kElapsedIndex)};
  c.covariate_calendar_interactions = true;
  // Row 1 lacks p and takes row 0's value.
  auto out = fc::build_lag_training_rows(builder(c), series("s", {1, 2}, {{{"p", 2}, {"q", 1.0000000000001}}, {{"q", 0}}}));
  ASSERT_TRUE(out.has_value()) << error_of(out);
  // elapsed, p, q_is_0, q_is_1, p x elapsed, q0 x elapsed, q1 x elapsed.
  EXPECT_EQ((*out)[0].features, (std::vector<double>{0, 2, 0, 1, 0, 0, 0}));
  EXPECT_EQ((*out)[0].features.size(), builder(c).feature_names.size());
  // With elapsed index 1 the interactions repeat the covariate columns 2, 1, 0. In row 0 the index
  // is 0, so all of them vanish.
  EXPECT_EQ((*out)[1].features, (std::vector<double>{1, 2, 1, 0, 2, 1, 0}));
  // Filling a gap looks backwards only: p appears in row 1, but row 0 has nothing before it to
  // take.
  EXPECT_EQ(error_of(fc::build_lag_training_rows(builder(c), series("s", {1, 2}, {{{"q", 0}}, {{"p", 1}}}))),
            "invalid input: missing covariate p for series s");
  EXPECT_EQ(error_of(fc::build_lag_training_rows(builder(c), series("s", {1}, {{{"q", 0}, {"p", NAN}}}))),
            "invalid input: covariate p for series s is not finite");

  LagFeatureConfig m;
  // With a window of 1, the mean at position 3 is just the infinite target at position 2. The lag
  // of 3 reads the first target there, so the mean is the feature that fails.
  m.rolling_mean_windows = {1};
  m.lags = {3};
  // The lag's skip at position 1..2 comes first; at position 3 the mean fails.
  EXPECT_EQ(error_of(fc::build_lag_training_rows(builder(m), series("s", {1, 2, INFINITY, 4}))),
            "invalid input: rolling mean for series s is not finite");
  LagFeatureConfig same;
  same.rolling_std_windows = {3};
  same.rolling_trend_windows = {3};
  // Equal targets give a deviation and a trend of exactly zero. Both are valid values and must not
  // be taken for failures.
  auto flat = fc::build_lag_training_rows(builder(same), series("s", {2, 2, 2, 2})).value();
  EXPECT_EQ(flat[0].features, (std::vector<double>{0.0, 0.0}));
}

TEST(LagTrainingRows, ThreadCountDoesNotChangeRows) {
  LagFeatureConfig c;
  c.lags = {1, 2};
  c.rolling_mean_windows = {3};
  c.rolling_std_windows = {4};
  c.ewm_alpha_percents = {30};
  std::vector<ForecastRow> rows;
  // The fixed start value makes the targets the same on every run, and unsigned arithmetic wraps
  // by definition.
  std::uint64_t state = 12345;
  for (int s = 0; s < 40; ++s) {
    for (unsigned i = 0; i < 25; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The shift leaves 24 bits, so targets lie between 0 and 16777.215. Varied fractions make a
      // change in the order of summing likely to show.
      rows.push_back(ForecastRow::make("s" + std::to_string(s), day(i), static_cast<double>(state >> 40) / 1e3));
    }
  }
  std::vector<fc::LagTrainingRow> one, eight;
  auto b = builder(c);
  // The same rows go through a pool of 1 and then a pool of 8. The window of 4 drops the first
  // four rows of each series, which leaves 40 * 21 = 840 rows to compare.
  venlora::parallel::Pool(1).run([&] { one = fc::build_lag_training_rows(b, rows).value(); });
  venlora::parallel::Pool(8).run([&] { eight = fc::build_lag_training_rows(b, rows).value(); });
  // Stops the test on a size mismatch, since the loop below indexes both vectors by the size of
  // the first.
  ASSERT_EQ(one.size(), eight.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].series_id, eight[i].series_id);
    // Compared exactly, without a tolerance, so the thread count may not alter even the last bit.
    EXPECT_EQ(one[i].features, eight[i].features);
  }
}

TEST(LagFeatureRow, SingleRowPath) {
  LagFeatureConfig c;
  c.lags = {1};
  c.rolling_mean_windows = {2};
  c.ewm_alpha_percents = {50};
  c.calendar_features = {CalendarFeature::of(K::kElapsedIndex)};
  auto b = builder(c);
  auto history = series("s", {10, 20, 30});
  // At day 2 only the rows before it count: t = 2.
  auto row = fc::build_lag_feature_row(b, "s", history, day(2), nullptr);
  ASSERT_TRUE(row.has_value()) << error_of(row);
  EXPECT_EQ(*row, (std::vector<double>{20, 15, 15, 2}));
  // All three rows now count: the mean is (20 + 30) / 2 = 25 and the weighted average moves from
  // 15 to 0.5*30 + 0.5*15 = 22.5.
  auto next = fc::build_lag_feature_row(b, "s", history, day(3), nullptr).value();
  EXPECT_EQ(next, (std::vector<double>{30, 25, 22.5, 3}));
  // The single-row path agrees with the training rows.
  auto training = fc::build_lag_training_rows(b, series("s", {10, 20, 30, 40})).value();
  EXPECT_EQ(training.back().features, next);

  std::vector<ForecastRow> none;
  EXPECT_EQ(error_of(fc::build_lag_feature_row(b, "s", none, day(2), nullptr)),
            "invalid input: series s has no history for lag features");
  auto mixed = history;
  mixed[1].series_id = "t";
  EXPECT_EQ(error_of(fc::build_lag_feature_row(b, "s", mixed, day(3), nullptr)),
            "invalid input: history for series s contains another series");
  // Equal neighbouring timestamps are refused, so the order must be strict and not merely
  // non-decreasing.
  auto repeated = history;
  repeated[2].timestamp = repeated[1].timestamp;
  EXPECT_EQ(error_of(fc::build_lag_feature_row(b, "s", repeated, day(3), nullptr)),
            "invalid input: history for series s must be strictly sorted by timestamp");
  // Too little history is an error on this path, whereas the training path silently skips such
  // positions.
  LagFeatureConfig lag3;
  lag3.lags = {3};
  EXPECT_EQ(error_of(fc::build_lag_feature_row(builder(lag3), "s", series("s", {1, 2}), day(2), nullptr)),
            "invalid input: series s does not have enough prior history for lag features");
}

TEST(LagFeatureRow, CovariateSource) {
  LagFeatureConfig c;
  c.covariate_features = {"p"};
  auto b = builder(c);
  auto history = series("s", {1, 2}, {{{"p", 5}}, {{"p", 6}}});
  // Without supplied covariates the value comes from the latest row before the requested day, here
  // day 1 with p = 6.
  EXPECT_EQ(fc::build_lag_feature_row(b, "s", history, day(2), nullptr).value(), (std::vector<double>{6}));
  // Supplied covariates take the place of the history, so 9 is used instead of 6.
  std::map<std::string, double> supplied{{"p", 9}};
  EXPECT_EQ(fc::build_lag_feature_row(b, "s", history, day(2), &supplied).value(), (std::vector<double>{9}));
  // Supplied covariates never fall back to the history.
  std::map<std::string, double> other{{"q", 1}};
  EXPECT_EQ(error_of(fc::build_lag_feature_row(b, "s", history, day(2), &other)),
            "invalid input: missing covariate p for series s");
  // At t = 0 without supplied covariates there is no source.
  EXPECT_EQ(error_of(fc::build_lag_feature_row(b, "s", history, day(0), nullptr)),
            "invalid input: missing covariate p for series s");
}
