// LagPlus: its construction checks, the holdout window, the shrunk means,
// day numbers and buckets, the holdout scores and acceptance, the fit and
// predict on small panels, the held-out acceptance (noise refused, a real
// shift kept), the metadata and a failed final refit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "forecasting/lag_plus/corrections.hpp"
#include "forecasting/lag_plus/lag_plus.hpp"
#include "forecast_fixtures.hpp"
#include "numbers.hpp"
#include "support/json/write.hpp"

namespace venlora::testing {
namespace {

using fc::LagPlus;
using fc::LagPlusConfig;
namespace lp = fc::lag_plus;
const double kNan = std::numeric_limits<double>::quiet_NaN();
using venlora::testing::kInf;

// The common starting point of the tests: short lags and a few small trees, which suit panels of
// some tens of rows. The shrinkage strength is left at its default, which the metadata test shows
// to be 4.
LagPlusConfig small_config() {
  LagPlusConfig c;
  c.lag.lags = {1, 2};
  c.booster.n_estimators = 15;
  c.booster.tree.min_samples_leaf = 2;
  c.seasonal_bucket_period = 7;
  return c;
}

TEST(LagPlusCreate, ChecksInOrder) {
  struct Case {
    std::optional<std::uint64_t> window;
    double strength;
    std::optional<std::uint64_t> period;
    std::vector<std::size_t> lags;
    std::string expected;  // empty: built
  };
  // Several cases break more than one rule, and the expected message shows which check runs first:
  // window, strength, bucket period, and then the lags, which the base model words itself. There
  // is no tolerance at zero for the strength: -1e-300 is refused, while -0.0 counts as zero and
  // lets the later checks speak.
  const Case cases[] = {
      {0, kNan, 0, {0}, "LagPlus validation_window must be positive"},
      {1, kNan, 0, {0}, "LagPlus shrinkage_strength must be finite and non-negative"},
      {1, kInf, 0, {1}, "LagPlus shrinkage_strength must be finite and non-negative"},
      {1, -1e-300, 0, {1}, "LagPlus shrinkage_strength must be finite and non-negative"},
      {1, -0.0, 0, {0}, "LagPlus seasonal_bucket_period must be positive"},
      {std::nullopt, 0.0, std::nullopt, {0}, "target lags must be positive"},
      {std::nullopt, -0.0, 1, {1}, ""},
      {3, 4.0, std::nullopt, {1}, ""},
  };
  for (const auto& c : cases) {
    LagPlusConfig config = small_config();
    config.validation_window = c.window;
    config.shrinkage_strength = c.strength;
    config.seasonal_bucket_period = c.period;
    config.lag.lags = c.lags;
    auto built = LagPlus::create(config);
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() isn't called
      // on a successful result.
      EXPECT_TRUE(built.has_value()) << built.error().message();
    } else {
      ASSERT_FALSE(built.has_value()) << c.expected;
      EXPECT_EQ(message_of(built.error()), c.expected);
    }
  }
}

TEST(LagPlusWindow, DerivedAndConfigured) {
  // Each pair is the shortest history and the window derived from it. They fit a fifth of the
  // history, rounded down and held between 1 and 8: 9 gives 1, 10 gives 2, 24 gives 4, and 1000
  // stops at 8. A history of 2 gives 0 before the lower bound lifts it to 1.
  const std::pair<std::uint64_t, std::uint64_t> derived[] = {{2, 1}, {4, 1}, {9, 1}, {10, 2}, {24, 4}, {40, 8}, {1000, 8}};
  for (auto [m, w] : derived) EXPECT_EQ(lp::holdout_window(m, std::nullopt).value(), w) << m;
  // A configured window is used as it stands as long as one row is left to fit on: 5 of 6 passes
  // and 6 of 6 does not.
  EXPECT_EQ(lp::holdout_window(6, 5).value(), 5u);
  auto equal = lp::holdout_window(6, 6);
  ASSERT_FALSE(equal.has_value());
  EXPECT_EQ(message_of(equal.error()),
            "LagPlus validation_window must be smaller than every series history; minimum history is 6, got 6");
}

TEST(LagPlusCorrections, ShrunkMeans) {
  // Four values and a pseudo-count of four halve the mean.
  const std::vector<double> four{1.0, 2.0, 3.0, 6.0};
  // The strength is added to the count in the divisor: 12 / (4 + 4) = 1.5, and with strength 0 the
  // plain mean 12 / 4 = 3.
  EXPECT_DOUBLE_EQ(*lp::shrunk_mean(four, 4.0), 1.5);
  EXPECT_DOUBLE_EQ(*lp::shrunk_mean(four, 0.0), 3.0);
  const std::vector<double> one{-2.0};
  EXPECT_DOUBLE_EQ(*lp::shrunk_mean(one, 4.0), -2.0 / 5.0);
  // Both values are finite but their sum is not, so there is no mean to give.
  const std::vector<double> huge{1e308, 1e308};
  EXPECT_FALSE(lp::shrunk_mean(huge, 4.0).has_value());
  // Summed from negative zero: all negative zeros stay negative zero.
  const std::vector<double> zeros{-0.0, -0.0};
  EXPECT_TRUE(std::signbit(*lp::shrunk_mean(zeros, 0.0)));

  std::map<std::uint64_t, std::vector<double>> groups{{2, {4.0, 4.0}}, {1, {1e308, 1e308}}, {7, {3.0}}};
  // Group 2 gives 8 / (2 + 2) = 2 and group 7 gives 3 / (1 + 2) = 1. Group 1 overflows and is left
  // out of the result, so a lookup treats it like a group that was never seen.
  const auto means = lp::shrunk_group_means(groups, 2.0);
  EXPECT_EQ(means, (std::map<std::uint64_t, double>{{2, 2.0}, {7, 1.0}}));
}

TEST(LagPlusCorrections, DayNumbersAndBuckets) {
  // Days are counted from 1 January of year 1, which is day 1. The time of day plays no part, as
  // the 23:59:59 case shows.
  EXPECT_EQ(lp::day_number(fc::Timestamp::from_parts(1970, 1, 1).value()), 719163);
  EXPECT_EQ(lp::day_number(fc::Timestamp::from_parts(1, 1, 1).value()), 1);
  EXPECT_EQ(lp::day_number(fc::Timestamp::from_parts(2024, 3, 1, 23, 59, 59).value()),
            lp::day_number(fc::Timestamp::from_parts(2024, 3, 1).value()));
  // 719163 = 7 * 102737 + 4.
  EXPECT_EQ(lp::seasonal_bucket(fc::Timestamp::from_parts(1970, 1, 1).value(), 7), 4u);
  // Dates a week apart share a bucket and neighbouring days never do, checked across a run of 30
  // days.
  for (int d = 0; d < 30; ++d) {
    EXPECT_EQ(lp::seasonal_bucket(day(d), 7), lp::seasonal_bucket(day(d + 7), 7));
    EXPECT_NE(lp::seasonal_bucket(day(d), 7), lp::seasonal_bucket(day(d + 1), 7));
  }
  // Before year 1 the remainder stays in [0, p).
  fc::Timestamp early = fc::Timestamp::from_parts(1, 1, 1).value();
  // The day field is moved directly, from day number 1 to -2. The remainder operator of C++ would
  // give -2 for period 7, which can't be an unsigned bucket; the bucket wanted is -2 + 7 = 5.
  early.days -= 3;  // day number -2
  EXPECT_EQ(lp::day_number(early), -2);
  EXPECT_EQ(lp::seasonal_bucket(early, 7), 5u);
}

TEST(LagPlusCorrections, HoldoutScoresAndAcceptance) {
  const std::vector<double> actual{2.0, -4.0, 6.0};
  const std::vector<double> forecast{3.0, -4.0, 4.0};
  // The errors are 1, 0 and -2. Their squares sum to 5 over three points, which gives the RMSE.
  // The mean absolute actual is 12 / 3 = 4 and normalizes it, and WAPE is 3 / 12. The combined
  // score is the average of the last two.
  const auto s = lp::holdout_scores(actual, forecast);
  const double rmse = std::sqrt(5.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.rmse, rmse);
  EXPECT_DOUBLE_EQ(s.normalized_rmse, rmse / 4.0);
  EXPECT_DOUBLE_EQ(s.wape, 3.0 / 12.0);
  EXPECT_DOUBLE_EQ(s.rmse_wape, (rmse / 4.0 + 0.25) * 0.5);
  EXPECT_DOUBLE_EQ(s.under(fc::ForecastObjective{fc::ForecastObjective::Kind::kRmse}), rmse);
  EXPECT_DOUBLE_EQ(s.under(fc::ForecastObjective{fc::ForecastObjective::Kind::kWape}), 0.25);

  // With actuals of zero both ratios would be 0 / 0; an exact forecast scores 0 instead.
  const std::vector<double> zeros{0.0, 0.0};
  const auto exact = lp::holdout_scores(zeros, zeros);
  EXPECT_EQ(exact.normalized_rmse, 0.0);
  EXPECT_EQ(exact.wape, 0.0);
  const std::vector<double> off{1.0, -1.0};
  const auto missed = lp::holdout_scores(zeros, off);
  // When the actuals are all zero, the RMSE of 1 is divided by a floor of 1e-12, while WAPE
  // reports the sum of absolute errors, 2, undivided.
  EXPECT_DOUBLE_EQ(missed.normalized_rmse, 1.0 / 1e-12);
  EXPECT_EQ(missed.wape, 2.0);

  // The base score comes first and the corrected score second. A tie accepts the corrections, and
  // a NaN on either side refuses them.
  EXPECT_TRUE(lp::corrections_accepted(0.3, 0.3));
  EXPECT_TRUE(lp::corrections_accepted(0.3, 0.2));
  EXPECT_FALSE(lp::corrections_accepted(0.2, 0.3));
  EXPECT_FALSE(lp::corrections_accepted(kNan, 0.2));
  EXPECT_FALSE(lp::corrections_accepted(0.2, kNan));
}

// The corrections of every point refitted, step by step, on the other
// points alone.
std::vector<lp::CorrectionParts> refit_without_each(const std::vector<lp::HoldoutResidual>& r, double strength) {
  // A group with no fitted mean corrects by 0.
  auto get = [](const auto& map, const auto& key) {
    auto it = map.find(key);
    return it == map.end() ? 0.0 : it->second;
  };
  std::vector<lp::CorrectionParts> out;
  // Three corrections are fitted in a fixed order, each on what the earlier ones leave: horizon on
  // the raw residuals, seasonal on the residuals less the horizon part, series on the residuals
  // less both. Point i is left out of all three stages, not just the last, because its value would
  // otherwise reach its own correction through an earlier mean.
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::map<std::uint64_t, std::vector<double>> by_h, by_b;
    std::map<std::size_t, std::vector<double>> by_s;
    for (std::size_t j = 0; j < r.size(); ++j)
      if (j != i) by_h[r[j].horizon].push_back(r[j].value);
    const auto h = lp::shrunk_group_means(by_h, strength);
    // Points without a bucket take no part in the seasonal means and later get a seasonal
    // correction of 0.
    for (std::size_t j = 0; j < r.size(); ++j)
      if (j != i && r[j].bucket) by_b[*r[j].bucket].push_back(r[j].value - get(h, r[j].horizon));
    const auto b = lp::shrunk_group_means(by_b, strength);
    auto seasonal = [&](const lp::HoldoutResidual& x) { return x.bucket ? get(b, *x.bucket) : 0.0; };
    for (std::size_t j = 0; j < r.size(); ++j)
      if (j != i) by_s[r[j].series].push_back(r[j].value - get(h, r[j].horizon) - seasonal(r[j]));
    const auto g = lp::shrunk_group_means(by_s, strength);
    // Point i looks up its groups in fits that have not seen it. If it was the sole member of a
    // group, that part is 0.
    out.push_back({get(h, r[i].horizon), seasonal(r[i]), get(g, r[i].series)});
  }
  return out;
}

TEST(LagPlusCorrections, LeftOutPointsGetTheCorrectionsOfTheOthers) {
  struct Case {
    std::size_t series, window;
    std::optional<std::uint64_t> period;
    double strength;
  };
  // The columns are series, window, period and strength. The smaller shapes test groups that
  // become empty: with a window of 1 each series has one point, so no series correction is left
  // once it is taken out, and with one series the same happens to each horizon. The case without a
  // period has no buckets at all.
  const Case cases[] = {{5, 4, 7, 4.0}, {3, 6, 3, 0.0}, {4, 3, std::nullopt, 4.0},
                        {6, 1, 7, 4.0}, {1, 5, 2, 1.5}};
  for (const auto& c : cases) {
    std::vector<lp::HoldoutResidual> r;
    for (std::size_t s = 0; s < c.series; ++s)
      for (std::size_t k = 0; k < c.window; ++k) {
        // A fixed formula instead of random draws, with a rise of 0.4 per step so that the horizon
        // means differ.
        const double v = std::sin(1.7 * static_cast<double>(s * 11 + k * 5) + 0.3) * 3.0 + 0.4 * static_cast<double>(k);
        std::optional<std::uint64_t> bucket;
        if (c.period) bucket = (s + k) % *c.period;  // the holdouts start on different days
        // Horizons count from 1, while k counts from 0.
        r.push_back({s, k + 1, bucket, v});
      }
    const auto got = lp::leave_one_out_corrections(r, c.strength);
    const auto want = refit_without_each(r, c.strength);
    ASSERT_EQ(got.size(), r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_NEAR(got[i].horizon, want[i].horizon, 1e-12) << c.series << " " << c.window << " point " << i;
      EXPECT_NEAR(got[i].seasonal, want[i].seasonal, 1e-12) << c.series << " " << c.window << " point " << i;
      EXPECT_NEAR(got[i].series, want[i].series, 1e-12) << c.series << " " << c.window << " point " << i;
    }
  }
}

TEST(LagPlusFit, FrameChecks) {
  const auto panel = seasonal_panel(2, 30);
  struct Case {
    fc::ForecastFrame frame;
    std::optional<std::uint64_t> window;
    std::string expected;
  };
  fc::ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  fc::ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;
  irregular.allow_missing_targets = true;
  // The missing target is put in a frame that is also marked irregular. The same metadata without
  // a missing target, in the next case, gives the other message, so targets are checked before
  // regularity.
  auto with_nan = panel;
  with_nan.begin()->second.back() = kNan;
  std::map<std::string, std::vector<double>> short_one = panel;
  // One series with a single row is enough to refuse the whole panel, since no row could be held
  // out from it.
  short_one["z"] = {1.0};
  const Case cases[] = {
      {daily_frame(with_nan, irregular), std::nullopt,
       "lag_plus requires observed finite targets; drop missing target rows or use a model that supports "
       "allow_missing_targets"},
      {daily_frame(panel, irregular), std::nullopt,
       "lag_plus requires a regular ForecastFrame; use a regularized frame or a model that supports irregular history"},
      {daily_frame(short_one), std::nullopt, "LagPlus requires at least two rows per series for a real holdout"},
      {daily_frame(panel), 30,
       "LagPlus validation_window must be smaller than every series history; minimum history is 30, got 30"},
  };
  for (const auto& c : cases) {
    LagPlusConfig config = small_config();
    config.validation_window = c.window;
    LagPlus m = LagPlus::create(config).value();
    auto fitted = m.fit(c.frame);
    ASSERT_FALSE(fitted.has_value()) << c.expected;
    EXPECT_EQ(message_of(fitted.error()), c.expected);
    // A refused fit leaves the model unfitted, not half filled.
    EXPECT_FALSE(m.fitted().has_value());
  }
  // A frame just long enough for the base model alone fails in the
  // validation fit, with the base model's own history error.
  LagPlusConfig deep = small_config();
  // A lag of 28 fits into 30 rows, but no longer once the holdout has been taken off the end.
  deep.lag.lags = {1, 28};
  auto tight = LagPlus::create(deep).value().fit(daily_frame(seasonal_panel(2, 30)));
  ASSERT_FALSE(tight.has_value());
  // Looks for the name of the base model and not for a full message, because the wording belongs
  // to that model.
  EXPECT_NE(message_of(tight.error()).find("venlora_lag"), std::string::npos) << message_of(tight.error());
}

TEST(LagPlusPredict, BeforeFitAndMetadata) {
  const LagPlus model = LagPlus::create(small_config()).value();
  // The horizon is checked before the fitted state, so a horizon of 0 gets its own message even on
  // an unfitted model.
  EXPECT_EQ(message_of(model.predict(0).error()), "forecast horizon must be positive");
  EXPECT_EQ(message_of(model.predict(3).error()), "LagPlus must be fitted");
  const json::Value m = model.metadata_json();
  // Values that come from a fit are present as null before it, so a reader finds the same keys
  // either way. The find(key) test first makes an absent key fail instead of being dereferenced.
  for (const char* key : {"validation_window", "enabled", "objective", "base_objective", "corrected_objective",
                          "base_rmse", "corrected_rmse", "base_wape", "corrected_wape", "corrections",
                          "seasonal_corrections", "series_corrections"})
    EXPECT_TRUE(m.find(key) && m.find(key)->is_null()) << key;
  EXPECT_EQ(m.find("seasonal_bucket_period")->as_u64(), 7u);
  EXPECT_EQ(m.find("shrinkage_strength")->number_as_f64(), 4.0);
  EXPECT_EQ(m.find("backend")->as_string(), "cpu");
  EXPECT_EQ(m.find("model")->as_string(), "lag_plus");
  EXPECT_EQ(m.find("base_model")->as_string(), "venlora_lag");
  EXPECT_TRUE(m.find("base_metadata")->is_object());
  // The 12 null keys and the 6 checked above make 18, so a key added to the metadata without a
  // matching check fails here.
  EXPECT_EQ(m.as_object().size(), 18u);
}

// The corrections of a fit, recomputed from its own holdout forecast.
TEST(LagPlusFit, CorrectionsFollowTheHoldoutResiduals) {
  const auto panel = seasonal_panel(3, 40);
  const fc::ForecastFrame frame = daily_frame(panel);
  LagPlusConfig config = small_config();
  // With RMSE as the objective, base_objective must equal base_rmse exactly, which is checked
  // further down.
  config.objective = fc::ForecastObjective{fc::ForecastObjective::Kind::kRmse};
  config.shrinkage_strength = 0.0;  // plain means
  LagPlus model = LagPlus::create(config).value();
  ASSERT_TRUE(model.fit(frame).has_value());
  const auto& s = *model.fitted();
  EXPECT_EQ(s.validation_window, 8u);

  // The validation model: the same base fitted without the last 8 rows.
  std::map<std::string, std::vector<double>> head;
  // Keeps the first 32 of the 40 rows, so the validation model never sees the window of 8.
  for (const auto& [id, y] : panel) head[id] = std::vector<double>(y.begin(), y.end() - 8);
  fc::VenloraLagForecaster base =
      fc::VenloraLagForecaster::create(config.lag, config.booster, config.target_mode, fc::RecencyWeighting::none(), "cpu")
          .value();
  ASSERT_TRUE(base.fit(daily_frame(head)).has_value());
  const auto forecast = base.predict(8).value();
  std::map<std::uint64_t, std::vector<double>> by_h;
  std::vector<double> actual, base_means;
  for (const auto& p : forecast.predictions) {
    // Horizon 1 is row 32, the first one held out, and horizon 8 is row 39, the last.
    const double y = panel.at(p.series_id)[32 + p.horizon - 1];
    by_h[p.horizon].push_back(y - p.mean);
    actual.push_back(y);
    base_means.push_back(p.mean);
  }
  // Whether the corrections are kept depends on the scores, so both outcomes are checked: kept
  // corrections must equal the plain means of the residuals, and refused ones must be empty in all
  // three maps.
  if (s.enabled) {
    ASSERT_EQ(s.corrections.size(), 8u);
    for (const auto& [h, r] : by_h)
      EXPECT_NEAR(s.corrections.at(h), std::accumulate(r.begin(), r.end(), 0.0) / r.size(), 1e-9) << h;
    EXPECT_FALSE(s.seasonal_corrections.empty());
    EXPECT_EQ(s.series_corrections.size(), 3u);
  } else {
    EXPECT_TRUE(s.corrections.empty() && s.seasonal_corrections.empty() && s.series_corrections.empty());
  }
  const auto scores = lp::holdout_scores(actual, base_means);
  EXPECT_NEAR(s.base_rmse, scores.rmse, 1e-9);
  // Both fields hold the same score here, so they are compared exactly, unlike the recomputed RMSE
  // above.
  EXPECT_EQ(s.base_objective, s.base_rmse);

  // Predict: the refitted base forecast plus the corrections that apply; a
  // horizon beyond the window gets none of its own.
  const auto mine = model.predict(10).value();
  // The base model inside has been refitted on all 40 rows, so this is not the validation forecast
  // from above.
  const auto raw = model.base().predict(10).value();
  ASSERT_EQ(mine.predictions.size(), raw.predictions.size());
  for (std::size_t i = 0; i < raw.predictions.size(); ++i) {
    const auto& p = raw.predictions[i];
    auto get = [](const auto& map, const auto& key) {
      auto it = map.find(key);
      return it == map.end() ? 0.0 : it->second;
    };
    // The comparison below is exact and floating-point addition isn't associative, so the
    // corrections must be added in this order: horizon, seasonal, series. Horizons 9 and 10 have
    // no horizon correction, but they still get the seasonal and series ones.
    const double expected = ((p.mean + get(s.corrections, p.horizon)) +
                             get(s.seasonal_corrections, lp::seasonal_bucket(p.timestamp, 7))) +
                            get(s.series_corrections, p.series_id);
    EXPECT_EQ(mine.predictions[i].mean, expected);
    EXPECT_EQ(mine.predictions[i].model, "lag_plus");
  }
  const std::string text = json::write_compact(model.metadata_json());
  EXPECT_NE(text.find("\"objective\":\"rmse\""), std::string::npos);
  EXPECT_NE(text.find("\"validation_window\":8"), std::string::npos);
}

TEST(LagPlusFit, RejectedCorrectionsLeaveTheBaseForecast) {
  // Constant series that one exact tree forecasts without error; the last
  // rows, all on one day, step away by 1, 1, 1 and -30. Each point is judged
  // with the corrections of the other three (no series correction: a series
  // has one point). A step of 1: horizon -28 / 7 = -4, seasonal (5 + 5 - 26)
  // / 7 = -16 / 7, an error of 51 / 7. The step of -30: horizon 3 / 7,
  // seasonal 3 * (4 / 7) / 7 = 12 / 49, an error of 1503 / 49. In all
  // 2574 / 49, above the base's 33.
  LagPlusConfig config = small_config();
  config.lag.lags = {1};
  config.booster.n_estimators = 1;
  config.booster.learning_rate = 1.0;
  config.booster.tree.min_samples_leaf = 1;
  // A window of 1 holds out just the last row of each series, the one that steps away below.
  config.validation_window = 1;
  config.objective = fc::ForecastObjective{fc::ForecastObjective::Kind::kWape};
  std::map<std::string, std::vector<double>> series;
  const double levels[] = {0.0, 10.0, 20.0, 40.0};
  const double steps[] = {1.0, 1.0, 1.0, -30.0};
  for (int s = 0; s < 4; ++s) {
    std::vector<double> y(12, levels[s]);
    y.back() += steps[s];
    series["s" + std::to_string(s)] = y;
  }
  LagPlus model = LagPlus::create(config).value();
  ASSERT_TRUE(model.fit(daily_frame(series)).has_value());
  const auto& s = *model.fitted();
  // The last rows are 0 + 1, 10 + 1, 20 + 1 and 40 - 30, in all 43. The base misses them by 1 + 1
  // + 1 + 30 = 33, a WAPE of about 0.77, and the corrected forecast by 2574 / 49, about 1.22.
  const double actual_sum = 1.0 + 11.0 + 21.0 + 10.0;
  EXPECT_NEAR(s.base_objective, 33.0 / actual_sum, 1e-12);
  EXPECT_NEAR(s.corrected_objective, 2574.0 / 49.0 / actual_sum, 1e-12);
  // A tolerance of 0 asks for equality: under the WAPE objective both fields are the same score.
  EXPECT_NEAR(s.corrected_wape, s.corrected_objective, 0.0);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.corrections.empty() && s.seasonal_corrections.empty() && s.series_corrections.empty());
  const auto mine = model.predict(3).value();
  const auto raw = model.base().predict(3).value();
  ASSERT_EQ(mine.predictions.size(), raw.predictions.size());
  // Nothing is added when the corrections are refused, so the means must match the base model
  // exactly.
  for (std::size_t i = 0; i < raw.predictions.size(); ++i) EXPECT_EQ(mine.predictions[i].mean, raw.predictions[i].mean);
  const json::Value m = model.metadata_json();
  // After a fit, refused corrections are empty objects; null is what the metadata shows before any
  // fit.
  EXPECT_TRUE(m.find("corrections")->as_object().empty());
  EXPECT_TRUE(m.find("seasonal_corrections")->as_object().empty());
  EXPECT_TRUE(m.find("series_corrections")->as_object().empty());
  EXPECT_FALSE(m.find("enabled")->as_bool());
}

// Pure noise: 40 series of 80 independent values, where every honest
// correction is 0 and no forecast has a holdout RMSE below 1. Judged on
// points they were not fitted on, the corrections fail in most seeds, and
// a rejected correction reports a held-out error above the base's.
TEST(LagPlusFit, CorrectionsOfNoiseAreRejected) {
  for (const auto objective : {fc::ForecastObjective::Kind::kRmse, fc::ForecastObjective::Kind::kRmseWape}) {
    int disabled = 0;
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      std::mt19937_64 draw(seed);
      std::normal_distribution<double> noise(10.0, 1.0);
      std::map<std::string, std::vector<double>> panel;
      for (int s = 0; s < 40; ++s) {
        // Counting names from 100 keeps them at three digits, so the order of the map is also the
        // order in which the series are drawn.
        std::vector<double>& y = panel["s" + std::to_string(100 + s)];
        for (int t = 0; t < 80; ++t) y.push_back(noise(draw));
      }
      LagPlusConfig config = small_config();
      config.lag.lags = {1, 2, 7};
      // Puts the default booster back in place of the 15 small trees, so the result isn't owed to
      // a weakened model.
      config.booster = core::BoosterConfig{};
      config.objective = fc::ForecastObjective{objective};
      LagPlus model = LagPlus::create(config).value();
      ASSERT_TRUE(model.fit(daily_frame(panel)).has_value());
      const auto& f = *model.fitted();
      EXPECT_EQ(f.validation_window, 8u);
      // Seeds in which the corrections pass by luck are skipped here and limited by the count at
      // the end.
      if (f.enabled) continue;
      ++disabled;
      // Strictly greater, because a tie would have been accepted.
      EXPECT_GT(f.corrected_objective, f.base_objective) << seed;
      EXPECT_GE(f.corrected_rmse, f.base_rmse) << seed;
      EXPECT_TRUE(f.corrections.empty() && f.seasonal_corrections.empty() && f.series_corrections.empty());
    }
    // At most two of the eight seeds may accept corrections fitted to noise.
    EXPECT_GE(disabled, 6) << static_cast<int>(objective);
  }
}

// Corrections that hold beyond their own points: every series runs 3 above
// what its history gives at the end, so the held-out test passes and the
// kept corrections are those of the whole holdout.
TEST(LagPlusFit, ARealShiftPassesTheHeldOutTest) {
  std::map<std::string, std::vector<double>> panel;
  for (int s = 0; s < 6; ++s) {
    std::vector<double>& y = panel["s" + std::to_string(s)];
    // The rise of 3 starts at row 32 of 40, exactly where the holdout of 8 begins. The validation
    // model therefore knows nothing of it, and each horizon shows it in all six series.
    for (int t = 0; t < 40; ++t) y.push_back(5.0 + s + std::sin(0.9 * t + s) * 0.2 + (t >= 32 ? 3.0 : 0.0));
  }
  LagPlusConfig config = small_config();
  config.objective = fc::ForecastObjective{fc::ForecastObjective::Kind::kRmse};
  LagPlus model = LagPlus::create(config).value();
  ASSERT_TRUE(model.fit(daily_frame(panel)).has_value());
  const auto& f = *model.fitted();
  ASSERT_TRUE(f.enabled);
  // The score comes from corrections that left each point out, so halving the error means that the
  // shift carries over between series.
  EXPECT_LT(f.corrected_rmse, 0.5 * f.base_rmse);
  // Horizon corrections from the whole holdout: the shrunk means of the
  // six residuals of each horizon, near 3 * 6 / (6 + 4).
  ASSERT_EQ(f.corrections.size(), 8u);
  for (const auto& [h, c] : f.corrections) EXPECT_NEAR(c, 1.8, 0.3) << h;
}

TEST(LagPlusFit, FailedFinalRefitKeepsTheWorkingModel) {
  LagPlusConfig config = small_config();
  // In delta mode the model learns from differences between rows. That is what makes the poisoned
  // rows below fail: each value is finite, but -1e308 - 1e308 is not.
  config.target_mode = fc::LagTargetMode::delta();
  // A window of 2 holds out exactly the two rows that are poisoned later, so the validation fit
  // succeeds and the failure comes in the final refit.
  config.validation_window = 2;
  LagPlus model = LagPlus::create(config).value();
  auto panel = seasonal_panel(1, 24);
  ASSERT_TRUE(model.fit(daily_frame(panel)).has_value());
  const auto before = model.predict(4).value();
  const std::string metadata = json::write_compact(model.metadata_json());

  // The last two rows differ by more than a double holds: the holdout cut
  // hides them from the validation model, the whole frame does not.
  auto poisoned = panel;
  // Refers into the copy, so the panel of the first fit is unchanged.
  auto& y = poisoned.begin()->second;
  y[y.size() - 2] = 1e308;
  y[y.size() - 1] = -1e308;
  auto failed = model.fit(daily_frame(poisoned));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(message_of(failed.error()), "targets must be finite");
  const auto after = model.predict(4);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  // The second fit had already got past its holdout when it failed, yet nothing of it may show:
  // the forecasts and the metadata, scores included, must still be those of the first fit.
  EXPECT_EQ(after->predictions, before.predictions);
  EXPECT_EQ(json::write_compact(model.metadata_json()), metadata);
}

}  // namespace
}  // namespace venlora::testing
