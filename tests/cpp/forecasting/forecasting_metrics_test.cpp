/*
 * Checks the two sets of forecast accuracy metrics. The panel metrics pair predictions with
 * actuals by series, timestamp and horizon, insist that neither side has leftovers, and add MASE
 * when a seasonality is given. The competition metrics take plain arrays of numbers, pair them by
 * position and can compare the result with a baseline. Expected values are worked out by hand, and
 * the error tables fix both the wording and, where an input breaks several rules, which check
 * comes first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "forecasting/metrics.hpp"
#include "forecasting_test_util.hpp"
#include "numbers.hpp"

namespace fc = venlora::forecasting;
using fc::ForecastActual;
using fc::ForecastPrediction;
using fc::ForecastResult;
using forecasting_test::at;
using forecasting_test::day;
using forecasting_test::error_of;

namespace {
using venlora::testing::kNaN;
using venlora::testing::kInf;

ForecastResult result(std::vector<ForecastPrediction> preds) { return ForecastResult::from_predictions(std::move(preds)).value(); }
// Fixes the horizon at 1, so tests of a horizon mismatch change it on the side of the actuals.
ForecastPrediction horizon_one_pred(std::string s, unsigned d, double mean, std::string model = "m") {
  return {std::move(s), day(d), 1, std::move(model), mean};
}
ForecastActual act(std::string s, unsigned d, double v, std::uint64_t h = 1) { return {std::move(s), day(d), h, v}; }
}  // namespace

TEST(ForecastMetrics, SinglePair) {
  auto m = fc::evaluate_forecast_metrics(result({horizon_one_pred("a", 0, 3)}), std::vector{act("a", 0, 1)}, {}, std::nullopt);
  ASSERT_TRUE(m.has_value()) << error_of(m);
  // The forecast is 3 and the actual 1. The error of 2 is divided by an actual of 1 in wape and
  // normalized_rmse, and smape is 2*2 / (3 + 1) = 1.
  EXPECT_EQ(m->mae, 2);
  EXPECT_EQ(m->rmse, 2);
  EXPECT_EQ(m->normalized_rmse, 2);
  EXPECT_EQ(m->wape, 2);
  EXPECT_EQ(m->smape, 1);
  // The error is forecast minus actual, so a positive bias means the forecast was too high.
  EXPECT_EQ(m->bias, 2);
  EXPECT_FALSE(m->mase.has_value());
  EXPECT_EQ(m->serialize(),
            "{\"mae\":2.0,\"rmse\":2.0,\"normalized_rmse\":2.0,\"wape\":2.0,\"smape\":1.0,\"bias\":2.0,\"mase\":null}");
}

TEST(ForecastMetrics, PanelValuesByHand) {
  // Errors: a: 1 (p 2, a 1), -2 (p 2, a 4); b: 0 (p 0, a 0).
  auto r = result({horizon_one_pred("a", 0, 2), horizon_one_pred("a", 1, 2), horizon_one_pred("b", 0, 0)});
  // The actuals come in a different order from the predictions, so pairing has to go by key and
  // not by position.
  auto m = fc::evaluate_forecast_metrics(r, std::vector{act("b", 0, 0), act("a", 1, 4), act("a", 0, 1)}, {}, std::nullopt);
  ASSERT_TRUE(m.has_value());
  EXPECT_DOUBLE_EQ(m->mae, 1.0);
  EXPECT_DOUBLE_EQ(m->rmse, std::sqrt(5.0 / 3.0));
  // The divisor is the mean size of the actuals, (1 + 4 + 0) / 3.
  EXPECT_DOUBLE_EQ(m->normalized_rmse, std::sqrt(5.0 / 3.0) / (5.0 / 3.0));
  EXPECT_DOUBLE_EQ(m->wape, 3.0 / 5.0);
  EXPECT_DOUBLE_EQ(m->smape, (2.0 / 3.0 + 4.0 / 6.0) / 2.0);  // b is not counted
  EXPECT_DOUBLE_EQ(m->bias, -1.0 / 3.0);
}

TEST(ForecastMetrics, ZeroActuals) {
  // With forecast and actual both 0 there is no pair for smape to count, and the result is 0
  // rather than a division by zero.
  auto exact = fc::evaluate_forecast_metrics(result({horizon_one_pred("a", 0, 0)}), std::vector{act("a", 0, 0)}, {}, std::nullopt);
  EXPECT_EQ(exact->serialize(),
            "{\"mae\":0.0,\"rmse\":0.0,\"normalized_rmse\":0.0,\"wape\":0.0,\"smape\":0.0,\"bias\":0.0,\"mase\":null}");
  auto off = fc::evaluate_forecast_metrics(result({horizon_one_pred("a", 0, 0), horizon_one_pred("a", 1, 2)}),
                                           std::vector{act("a", 0, 0), act("a", 1, 0)}, {}, std::nullopt);
  EXPECT_EQ(off->wape, 2.0);  // the undivided absolute errors: nothing to divide by
  // The actuals average 0, so the divisor is held at 1e-12 and the result is very large but
  // finite.
  EXPECT_DOUBLE_EQ(off->normalized_rmse, off->rmse * 1e12);
  // The 0 and 0 pair is left out, and the other gives 2*2 / (2 + 0) = 2. Counting both would halve
  // it.
  EXPECT_EQ(off->smape, 2.0);
}

TEST(ForecastMetrics, MatchingErrors) {
  // The model name is not part of the key, so two models for the same point count as duplicates.
  // The case that uses this also has a NaN actual, which shows that duplicates are checked first.
  auto two_models = result({horizon_one_pred("a", 0, 1, "x"), horizon_one_pred("a", 0, 1, "y")});
  struct Case {
    ForecastResult forecast;
    std::vector<ForecastActual> actuals;
    const char* message;
  };
  // One microsecond off is enough to miss the forecast: timestamps are matched exactly, without
  // rounding to seconds.
  auto frac = act("a", 0, 1);
  frac.timestamp = at(2024, 1, 1, 0, 0, 0, 1'000);
  const Case cases[] = {
      {result({horizon_one_pred("a", 0, 1)}), {}, "forecast metrics require at least one actual value"},
      {two_models, {act("a", 0, kNaN)}, "duplicate forecast for series a, timestamp 2024-01-01 00:00:00, horizon 1"},
      {result({horizon_one_pred("a", 0, 1)}), {act("a", 0, kInf)}, "actual forecast values must be finite"},
      {result({horizon_one_pred("a", 0, 1)}), {act("a", 0, 1), act("a", 0, 2)},
       "duplicate actual for series a, timestamp 2024-01-01 00:00:00, horizon 1"},
      {result({horizon_one_pred("a", 0, 1)}), {act("a", 0, 1, 2)}, "missing forecast for series a, timestamp 2024-01-01 00:00:00, horizon 2"},
      {result({horizon_one_pred("a", 0, 1)}), {frac}, "missing forecast for series a, timestamp 2024-01-01 00:00:00.000001, horizon 1"},
      {result({horizon_one_pred("a", 0, 1), horizon_one_pred("a", 1, 1)}), {act("a", 0, 1)},
       "forecast has no matching actual for series a, timestamp 2024-01-02 00:00:00, horizon 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(fc::evaluate_forecast_metrics(c.forecast, c.actuals, {}, std::nullopt)),
              std::string("invalid input: ") + c.message);
}

TEST(ForecastMetrics, MaseScale) {
  auto r = result({horizon_one_pred("a", 9, 3)});
  std::vector<ForecastActual> actual{act("a", 9, 1)};
  // Given out of order; in time order 1, 2, 4, 7: scale (1 + 2 + 3) / 3 = 2.
  std::vector<ForecastActual> train{act("a", 2, 4), act("a", 0, 1), act("a", 3, 7), act("a", 1, 2)};
  auto m = fc::evaluate_forecast_metrics(r, actual, train, 1);
  ASSERT_TRUE(m.has_value()) << error_of(m);
  // The mean absolute error is 2 and so is the scale, which gives 1.
  EXPECT_EQ(*m->mase, 1.0);
  // Pooled over series: a gives |4-1| + |7-2| (s = 2), b is too short.
  std::vector<ForecastActual> pooled{act("a", 0, 1), act("a", 1, 2), act("a", 2, 4), act("a", 3, 7), act("b", 0, 5), act("b", 1, 9)};
  // The scale is (3 + 5) / 2 = 4, and the error is still 2.
  EXPECT_EQ(*fc::evaluate_forecast_metrics(r, actual, pooled, 2)->mase, 2.0 / 4.0);

  struct Case {
    std::vector<ForecastActual> train;
    std::uint64_t s;
    const char* message;
  };
  // The fourth case has two training rows in total but one per series, so history is counted per
  // series. A constant series would make the scale zero, which is an error here and not held at a
  // small floor as in normalized_rmse.
  const Case cases[] = {
      {train, 0, "MASE seasonality must be positive"},
      {{}, 1, "MASE requires training actuals"},
      {{act("a", 0, 1), act("a", 1, kNaN)}, 1, "training actual values must be finite"},
      {{act("a", 0, 1), act("b", 1, 2)}, 1, "MASE requires more training rows than the seasonality"},
      {{act("a", 0, 3), act("a", 1, 3)}, 1, "MASE scale must be non-zero"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(fc::evaluate_forecast_metrics(r, actual, c.train, c.s)), std::string("invalid input: ") + c.message);
  // Without a seasonality the training rows are not looked at.
  std::vector<ForecastActual> bad{act("a", 0, kNaN)};
  EXPECT_TRUE(fc::evaluate_forecast_metrics(r, actual, bad, std::nullopt).has_value());
}

TEST(CompetitionMetrics, ValuesAndBaseline) {
  std::vector<std::vector<double>> train{{1, 2, 3, 4}};
  std::vector<double> actual{1, 2}, forecast{1, 4};
  // The training steps are all 1, so the scale is 1. The errors are 0 and 2, which makes mase 1
  // and smape (0 + 2*2 / 6) / 2 = 1/3.
  auto m = fc::competition_forecast_metrics(train, actual, forecast, 1, std::nullopt);
  ASSERT_TRUE(m.has_value()) << error_of(m);
  EXPECT_DOUBLE_EQ(m->smape, 1.0 / 3.0);
  EXPECT_EQ(m->mase, 1.0);
  EXPECT_EQ(m->serialize(),
            "{\"smape\":0.3333333333333333,\"mase\":1.0,\"smape_ratio_to_baseline\":null,\"mase_ratio_to_baseline\":null,"
            "\"owa\":null}");
  // The pair holds the baseline's smape and then its mase. owa is the mean of the two ratios, (2/3
  // + 1/2) / 2 = 7/12.
  auto b = fc::competition_forecast_metrics(train, actual, forecast, 1, std::pair{0.5, 2.0});
  EXPECT_DOUBLE_EQ(*b->smape_ratio_to_baseline, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(*b->mase_ratio_to_baseline, 0.5);
  EXPECT_DOUBLE_EQ(*b->owa, 7.0 / 12.0);
  // Zero baselines are accepted, negative zero included. The divisor is held at 1e-12, so a mase
  // of 1 gives a ratio of 1e12.
  auto z = fc::competition_forecast_metrics(train, actual, forecast, 1, std::pair{-0.0, 0.0});
  EXPECT_DOUBLE_EQ(*z->mase_ratio_to_baseline, 1e12);
  std::vector<double> zeros{0, 0};
  EXPECT_EQ(fc::competition_forecast_metrics(train, zeros, zeros, 1, std::nullopt)->smape, 0.0);
  // The short series adds nothing to the scale.
  std::vector<std::vector<double>> mixed{{5}, {1, 3, 7}};
  // The steps of the second series are 2 and 4, with mean 3.
  EXPECT_DOUBLE_EQ(fc::competition_mase_scale(mixed, 1).value(), 3.0);
}

TEST(CompetitionMetrics, ErrorsInOrder) {
  std::vector<std::vector<double>> train{{1, 2, 3}};
  std::vector<double> one{1}, two{1, 2}, nan{kNaN}, none;
  struct Case {
    std::vector<std::vector<double>> train;
    std::vector<double> a, f;
    std::uint64_t s;
    std::optional<std::pair<double, double>> base;
    const char* message;
  };
  // The first case also has no actuals, which shows that the seasonality is checked before the
  // data. The infinite value sits in a series too short to add to the scale, yet it is still
  // refused. A baseline of -1e-300 fails although -0.0 passes above, so the sign test allows no
  // tolerance.
  const Case cases[] = {
      {train, none, none, 0, std::nullopt, "competition seasonality must be positive"},
      {train, none, none, 1, std::nullopt, "competition metrics require at least one actual value"},
      {train, one, two, 1, std::nullopt, "competition actual and forecast lengths must match"},
      {train, one, nan, 1, std::nullopt, "competition actual and forecast values must be finite"},
      {{}, one, one, 1, std::nullopt, "competition MASE requires training series"},
      {{{kInf}, {1, 2, 3}}, one, one, 1, std::nullopt, "M-competition training values must be finite"},
      {{{1}, {2}}, one, one, 1, std::nullopt, "M-competition MASE requires more training rows than the seasonality"},
      {{{2, 2}, {3, 3, 3}}, one, one, 1, std::nullopt, "M-competition MASE scale is zero"},
      {train, one, one, 1, std::pair{-1e-300, 1.0}, "competition baseline metrics must be finite and non-negative"},
      {train, one, one, 1, std::pair{1.0, kNaN}, "competition baseline metrics must be finite and non-negative"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(fc::competition_forecast_metrics(c.train, c.a, c.f, c.s, c.base)),
              std::string("invalid input: ") + c.message);
}
