// The numerical kernels of the local forecasters against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "forecasting/local/algorithms/arima.hpp"
#include "forecasting/local/algorithms/ets.hpp"
#include "forecasting/local/algorithms/gauss_jordan.hpp"
#include "forecasting/local/algorithms/series_kernels.hpp"
#include "forecasting/local/algorithms/theta.hpp"
#include "forecasting/local/fitted/validation.hpp"
#include "forecasting/local/forecasters/auto_arima.hpp"
#include "local_test_util.hpp"

namespace venlora::forecasting::local {
namespace {

using local_test::daily_rows;
using local_test::error_of;
using local_test::expect_close;

// One daily series named "s", the name that the expected error messages contain.
std::vector<ForecastRow> rows_of(const std::vector<double>& y) { return daily_rows({{"s", y}}); }

// The length of the output vector sets how many steps are forecast, starting at step 1. A failed
// forecast is recorded by the expectation, and the vector is still returned, so the caller's
// comparison runs too.
std::vector<double> theta_path(const ThetaSeriesState& s, const std::optional<ThetaSeasonality>& season, int steps) {
  std::vector<double> out(steps);
  EXPECT_TRUE(theta_forecasts(s, season, 1, out).has_value());
  return out;
}

// Smoothing 1, 2, 3 with alpha 0.5 gives levels 1, 1.5, 2.25. The third fitted value is the
// previous level 1.5 plus half the slope of the first two rows times (1 - 0.25) / 0.5, or 1.5 +
// 0.75 = 2.25, so it uses no later data. The first forecast is 2.25 + 0.5 * 1.75 = 3.125, and each
// further step adds half the slope.
TEST(ThetaKernel, WorkedExampleWithoutSeasonality) {
  auto s = fit_theta_series("s", rows_of({1, 2, 3}), 2.0, 0.5, std::nullopt).value();
  EXPECT_DOUBLE_EQ(s.slope, 1.0);
  EXPECT_DOUBLE_EQ(s.level, 2.25);
  expect_close(simple_exponential_smoothing(std::vector<double>{1, 2, 3}, 0.5), {1, 1, 1.5}, 1e-15);
  expect_close(s.fitted, {1, 1, 2.25}, 1e-15);
  expect_close(s.residuals, {0, 1, 0.75}, 1e-15);
  expect_close(theta_path(s, std::nullopt, 3), {3.125, 3.625, 4.125}, 1e-12);
  EXPECT_EQ(s.last_timestamp, local_test::day(2));
}

TEST(ThetaKernel, SeasonalPatterns) {
  // The 2 x 2 centred averages of rows 1 ... 4 are 15.5, 16.5, 17.5, 18.5: the
  // series less them is 4.5, -4.5, 4.5, -4.5, and the adjusted series
  // 14.5, 15.5, ..., 19.5 is the straight line of the trend.
  auto add = theta_additive_seasonality(2).value();
  auto s = fit_theta_series("s", rows_of({10, 20, 12, 22, 14, 24}), 2.0, 0.5, add).value();
  expect_close(*s.seasonal_pattern, {-4.5, 4.5}, 1e-15);
  EXPECT_DOUBLE_EQ(s.slope, 1.0);
  // Smoothing the adjusted values with alpha 0.5 runs 14.5, 15, 15.75, 16.625, 17.5625, 18.53125;
  // the pattern is added back only when forecasting.
  EXPECT_DOUBLE_EQ(s.level, 18.53125);
  // Level plus half the slope times (1 - 0.5^6) / 0.5 + h - 1; the first step
  // takes pattern[0] (position 6), the second pattern[1].
  expect_close(theta_path(s, add, 2), {15.015625, 24.515625}, 1e-12);

  // Centred averages 15.5, 17, 18.5, 20; phase 0 averages 12/17 and 7/10,
  // phase 1 averages 40/31 and 48/37.
  auto mul = theta_multiplicative_seasonality(2).value();
  auto m = fit_theta_series("s", rows_of({10, 20, 12, 24, 14, 28}), 2.0, 0.5, mul).value();
  const double p0 = (12.0 / 17.0 + 0.7) / 2.0;
  const double p1 = (20.0 / 15.5 + 24.0 / 18.5) / 2.0;
  // Dividing both phase averages by their mean makes the multiplicative pattern average 1, so the
  // season does not shift the level of the adjusted series.
  const double c = (p0 + p1) / 2.0;
  expect_close(*m.seasonal_pattern, {p0 / c, p1 / c}, 1e-15);
}

TEST(ThetaKernel, SeasonalIndicesOfATrendingSeriesHoldNoTrend) {
  // Odd and even periods, an incomplete last cycle, both modes: a noiseless
  // trend plus (or times) a season gives back the season, whatever the slope.
  for (std::uint64_t m : {3u, 4u, 7u, 12u}) {
    std::vector<double> season(m);
    double mean = 0.0;
    // The assignment happens inside the addition, so one pass fills the season and sums it. The
    // second term makes neighbouring phases differ by more than a smooth wave would.
    for (std::uint64_t k = 0; k < m; ++k) mean += season[k] = std::sin(6.283185307179586 * k / m) + 0.3 * (k % 2);
    mean /= static_cast<double>(m);
    std::vector<double> y;
    // Two extra rows leave the last cycle incomplete for each of these periods; with m = 3 there
    // are 17 rows. Phases then have unequal numbers of observations, which must not bias the
    // pattern.
    for (std::uint64_t t = 0; t < 5 * m + 2; ++t) y.push_back(50.0 + 0.7 * t + season[t % m]);
    auto additive = theta_seasonal_adjustment("s", y, theta_additive_seasonality(m).value()).value();
    // An additive pattern is centred on zero, so the season's own mean is expected to move into
    // the adjusted level. The next check therefore looks at steps between adjusted values, which
    // must equal the slope 0.7, and not at the values themselves.
    for (std::uint64_t k = 0; k < m; ++k) EXPECT_NEAR((*additive.pattern)[k], season[k] - mean, 1e-12) << m;
    for (std::size_t t = 1; t < y.size(); ++t) EXPECT_NEAR(additive.adjusted[t] - additive.adjusted[t - 1], 0.7, 1e-12);
    // A pure season times a level: the ratios are the season over its mean.
    std::vector<double> z;
    // The sine term is at least -1 and the other term is not negative, so 2 plus the season stays
    // at 1 or above, as multiplicative adjustment needs positive data. There is no trend here
    // because the ratios to a moving average would then no longer return the season exactly.
    for (std::uint64_t t = 0; t < 4 * m + 1; ++t) z.push_back(80.0 * (2.0 + season[t % m]));
    auto mul = theta_seasonal_adjustment("s", z, theta_multiplicative_seasonality(m).value()).value();
    for (std::uint64_t k = 0; k < m; ++k) EXPECT_NEAR((*mul.pattern)[k], (2.0 + season[k]) / (2.0 + mean), 1e-12);
  }
}

// Entry t is the slope of the first t values and leaves out value t itself, so a fitted value
// never sees its own observation. Entries 0 and 1 are 0 because fewer than two points have no
// slope. The generator has a fixed seed, which makes the series repeatable, and the offset of 1e6
// exposes rounding loss when a large constant hides a small slope.
TEST(ThetaKernel, ExpandingSlopesAreThePrefixSlopes) {
  venlora::SplitMix64 rng(11);
  for (double offset : {0.0, 1e6}) {
    std::vector<double> a;
    for (int t = 0; t < 3000; ++t) a.push_back(offset + 0.01 * t + 3.0 * std::sin(t / 9.0) + rng.next_f64());
    std::vector<double> b = expanding_slopes(a).value();
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(b[0], 0.0);
    EXPECT_EQ(b[1], 0.0);
    for (std::size_t t = 2; t < a.size(); ++t) {
      const double want = least_squares_slope(std::span<const double>(a).first(t));
      // Both round at the scale of the values: eps times the offset.
      EXPECT_NEAR(b[t], want, 1e-9 * std::abs(want) + 1e-15 * (offset + 100.0)) << offset << " " << t;
    }
    // The in-sample values that use them agree with the prefix-by-prefix ones
    // far below the 1e-12 of a relative change.
    std::vector<double> slow(a.size(), 0.0);
    // Each prefix is refitted from its start, which is slow but independent of any running sums.
    // Entry 0 keeps its initial 0, as in the fast version.
    for (std::size_t t = 1; t < a.size(); ++t) slow[t] = least_squares_slope(std::span<const double>(a).first(t));
    std::vector<double> s = simple_exponential_smoothing(a, 0.3);
    std::vector<double> fast_f(a.size()), slow_f(a.size());
    theta_in_sample_adjusted(a, s, b, 2.0, 0.3, fast_f);
    theta_in_sample_adjusted(a, s, slow, 2.0, 0.3, slow_f);
    for (std::size_t t = 0; t < a.size(); ++t) EXPECT_NEAR(fast_f[t], slow_f[t], 1e-13 * (std::abs(slow_f[t]) + 1.0));
  }
}

TEST(ThetaKernel, ConstantSeriesAndUnitTheta) {
  for (double theta : {1.0, 2.0, 3.5})
    for (double alpha : {0.1, 0.5, 1.0}) {
      // A constant series has slope 0 and a level equal to its value, so neither theta nor alpha
      // may move the forecast.
      auto s = fit_theta_series("s", rows_of({4, 4, 4, 4, 4}), theta, alpha, std::nullopt).value();
      expect_close(theta_path(s, std::nullopt, 3), {4, 4, 4}, 1e-15);
    }
  // theta = 1 ignores the drift: every step is the level.
  auto s = fit_theta_series("s", rows_of({1, 5, 2, 8, 3}), 1.0, 0.3, std::nullopt).value();
  // The drift has the factor 1 - 1 / theta, which is exactly 0 here, hence a tolerance of 0. With
  // theta 2 the same factor is the half slope of the worked example.
  expect_close(theta_path(s, std::nullopt, 3), {s.level, s.level, s.level}, 0.0);
  // Two rows: the slope is the one difference.
  EXPECT_DOUBLE_EQ(fit_theta_series("s", rows_of({3, 7}), 2.0, 0.5, std::nullopt).value().slope, 4.0);
}

// Period 3 needs six rows, so five are refused. The multiplicative case does have two full cycles
// and fails only because of its zero value, by which a ratio could not be formed. The season
// structs in the table are filled directly, while the last two checks show that the factory
// functions refuse periods 1 and 0.
TEST(ThetaKernel, Refusals) {
  struct Case {
    std::vector<double> y;
    std::optional<ThetaSeasonality> season;
    const char* message;
  } cases[] = {
      {{1}, std::nullopt, "invalid input: series s requires at least two rows for theta forecasting"},
      {{1, 2, 3, 4, 5}, ThetaSeasonality{3, SeasonalityMode::additive},
       "invalid input: series s requires at least two full seasonal cycles for theta seasonality"},
      {{1, 2, 0, 4}, ThetaSeasonality{2, SeasonalityMode::multiplicative},
       "invalid input: series s uses multiplicative seasonality but contains non-positive values"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fit_theta_series("s", rows_of(c.y), 2.0, 0.5, c.season)), c.message);
  EXPECT_EQ(error_of(theta_additive_seasonality(1)), "invalid input: season_length must be greater than 1 for theta seasonality");
  EXPECT_EQ(error_of(theta_multiplicative_seasonality(0)),
            "invalid input: season_length must be greater than 1 for theta seasonality");
}

// The smallest positive double, 5e-324, is refused as theta because its reciprocal overflows to
// infinity, but it is a valid alpha. At the other end 1e308 passes, its reciprocal being tiny but
// finite. When both arguments are bad, theta is reported.
TEST(ThetaKernel, ThetaAlphaChecks) {
  const char* kTheta = "invalid input: theta must be a positive finite value with a finite reciprocal";
  const char* kAlpha = "invalid input: alpha must be finite and in (0, 1]";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double theta, alpha;
    const char* message;
  } cases[] = {
      {0.0, 0.5, kTheta},      {-1.0, 0.5, kTheta}, {nan, 0.5, kTheta}, {5e-324, 0.5, kTheta},
      {1e308, 0.5, "<ok>"},    {1e-300, 0.5, "<ok>"}, {2.0, 0.0, kAlpha}, {2.0, 1.0000001, kAlpha},
      {2.0, 1.0, "<ok>"},      {2.0, 5e-324, "<ok>"}, {2.0, nan, kAlpha}, {0.0, 2.0, kTheta},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(validate_theta_alpha(c.theta, c.alpha)), c.message) << c.theta << " " << c.alpha;
}

TEST(EtsKernel, WorkedExamples) {
  // The start takes the first value as level and the first difference as trend, so a straight line
  // is reproduced with no residual.
  auto plain = fit_ets_series("s", rows_of({1, 2, 3, 4}), {0.5, 0.1, std::nullopt, 1.0}, std::nullopt).value();
  expect_close(plain.fitted, {1, 2, 3, 4}, 1e-15);
  expect_close(plain.residuals, {0, 0, 0, 0}, 1e-15);
  EXPECT_DOUBLE_EQ(plain.level, 4.0);
  EXPECT_DOUBLE_EQ(plain.trend, 1.0);
  expect_close({forecast_ets_series(plain, 1), forecast_ets_series(plain, 2), forecast_ets_series(plain, 3)}, {5, 6, 7},
               1e-15);

  auto damped = fit_ets_series("s", rows_of({1, 2, 3, 4}), {0.5, 0.1, std::nullopt, 0.8}, std::nullopt).value();
  // With phi 0.8 the second value is predicted as 1 + 0.8 = 1.8. Seeing 2 moves the level to 1.9
  // and the trend to 0.1 * 0.9 + 0.9 * 0.8 = 0.81, and the third prediction is 1.9 + 0.8 * 0.81 =
  // 2.548. Damping thus enters both the prediction and the trend update.
  expect_close(damped.fitted, {1, 1.8, 2.548, 3.31048}, 1e-12);
  EXPECT_NEAR(damped.level, 3.65524, 1e-12);
  EXPECT_NEAR(damped.trend, 0.570956, 1e-12);
  std::vector<double> path(3);
  ets_forecasts(damped, 1, path);
  expect_close(path, {4.1120048, 4.47741664, 4.769746112}, 1e-12);

  auto seasonal = fit_ets_series("s", rows_of({1, 3, 1, 3}), {0.5, 0.1, 0.2, 1.0}, 2).value();
  expect_close(seasonal.seasonals, {-1, 1, -1, 1}, 1e-15);
  EXPECT_DOUBLE_EQ(seasonal.levels[0], 2.0);
  EXPECT_DOUBLE_EQ(seasonal.trends[0], 0.0);
  expect_close(seasonal.residuals, {0, 0, 0, 0}, 1e-15);
  ets_forecasts(seasonal, 1, path);
  // The third step wraps round to the first phase, so the two-value pattern repeats.
  expect_close(path, {1, 3, 1}, 1e-15);

  // The starting season is the phase means less their mean, trend and all.
  auto trending = ets_start("s", std::vector<double>{10, 20, 12, 22, 14, 24}, 2).value();
  // The phase means are 12 and 22 around 17, giving -5 and 5, while the theta kernel finds -4.5
  // and 4.5 for the same data because it removes the trend first. The level 15 is the mean of the
  // first cycle only.
  expect_close(*trending.pattern, {-5, 5}, 0.0);
  EXPECT_DOUBLE_EQ(trending.level, 15.0);
}

// Alpha must be above 0, while beta and gamma may be 0, including -0.0, which switches off their
// updates. Gamma and the season length must be given together or not at all. With alpha and beta
// both 2, alpha is reported.
TEST(EtsKernel, ParameterChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double alpha, beta;
    std::optional<double> gamma;
    std::optional<std::uint64_t> season;
    double phi;
    const char* message;
  } cases[] = {
      {0.0, 0.1, {}, {}, 1.0, "alpha must be finite and in (0, 1]"},
      {2.0, 2.0, {}, {}, 1.0, "alpha must be finite and in (0, 1]"},
      {1.0, 0.0, {}, {}, 1.0, "<ok>"},
      {1.0, -0.0, {}, {}, 1.0, "<ok>"},
      {0.5, 1.5, {}, {}, 1.0, "beta must be finite and in [0, 1]"},
      {0.5, 0.1, {}, {}, 0.0, "damping_phi must be finite and in (0, 1]"},
      {0.5, 0.1, nan, {}, 1.0, "gamma must be finite and in [0, 1]"},
      {0.5, 0.1, 1.5, {}, 1.0, "gamma must be finite and in [0, 1]"},
      {0.5, 0.1, 0.0, 12, 1.0, "<ok>"},
      {0.5, 0.1, 0.1, {}, 1.0, "ETS gamma requires season_length"},
      {0.5, 0.1, {}, 12, 1.0, "ETS season_length requires gamma"},
      {0.5, 0.1, 0.1, 1, 1.0, "ETS season_length must be greater than 1"},
  };
  for (const auto& c : cases) {
    auto r = validate_ets_params(c.alpha, c.beta, c.gamma, c.season, c.phi);
    EXPECT_EQ(r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message, c.message);
  }
  EXPECT_EQ(error_of(fit_ets_series("s", rows_of({1}), {}, std::nullopt)),
            "invalid input: series s requires at least two rows for ETS forecasting");
  EXPECT_EQ(error_of(fit_ets_series("s", rows_of({1, 2, 3, 4, 5}), {0.5, 0.1, 0.1, 1.0}, 3)),
            "invalid input: series s requires at least two full seasonal cycles for ETS seasonality");
}

TEST(EtsKernel, DampingSumsAreIntegerPowers) {
  // The state is filled by hand, without a fit, so the path consists of the damping sums alone:
  // 0.5, then 0.5 + 0.25 = 0.75.
  EtsSeriesState s;
  s.level = 0.0;
  s.trend = 1.0;
  s.observation_count = 4;
  s.damping_phi = 0.5;
  std::vector<double> path(2);
  ets_forecasts(s, 1, path);
  expect_close(path, {0.5, 0.75}, 0.0);
  // Within machine epsilon of 1 the sum is h exactly.
  s.damping_phi = 1.0 - 2.220446049250313e-16;
  ets_forecasts(s, 1, path);
  expect_close(path, {1.0, 2.0}, 0.0);
}

// Scoring many candidates at once must give the same doubles as fitting each one alone, or the
// grid search could choose a different winner on a near tie. Any change to the order of the
// arithmetic in one path has to be made in the other too.
TEST(EtsKernel, LockstepScoringEqualsTheSeriesFitBitForBit) {
  std::vector<double> y;
  venlora::SplitMix64 rng(5);
  for (int t = 0; t < 37; ++t) y.push_back(20.0 + 0.3 * t + 4.0 * ((t % 6) - 2.5) + rng.next_f64());
  for (std::optional<std::uint64_t> season : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{6}}) {
    std::vector<EtsParams> grid;
    for (double a : {0.1, 0.95})
      for (double b : {0.0, 0.4})
        for (double phi : {0.8, 1.0}) grid.push_back({a, b, season ? std::optional<double>(0.3) : std::nullopt, phi});
    // This ninth candidate has gamma 0 in the seasonal run, the case where the starting pattern is
    // never updated.
    grid.push_back({0.5, 0.1, season ? std::optional<double>(0.0) : std::nullopt, 0.98});
    for (std::uint64_t holdout : {0u, 5u}) {
      std::span<const double> train = std::span<const double>(y).first(y.size() - holdout);
      // The start comes from the training part only; the scorer receives the whole series and the
      // holdout length and must not let the last rows influence the state.
      EtsStart start = ets_start("s", train, season).value();
      std::vector<double> got(grid.size());
      for (std::size_t c = 0; c < grid.size(); c += kEtsScoreBlock) {
        // The last block is shorter when the grid is not a multiple of the block size, and both
        // spans must be cut to the same count.
        std::size_t count = std::min(kEtsScoreBlock, grid.size() - c);
        ets_score_block(start, y, holdout, std::span<const EtsParams>(grid).subspan(c, count),
                        std::span<double>(got).subspan(c, count));
      }
      for (std::size_t c = 0; c < grid.size(); ++c) {
        EtsSeriesState state = ets_run(start, train, grid[c], true);
        double want = 0.0;
        if (holdout == 0) {
          // Without a holdout the score is the sum of squared one-step residuals. The first row is
          // left out because the starting state is built from it.
          for (std::size_t t = 1; t < y.size(); ++t) want += state.residuals[t] * state.residuals[t];
          EXPECT_EQ(ets_in_sample_sse(start, y, grid[c]), want);
        } else {
          std::vector<double> path(holdout);
          ets_forecasts(state, 1, path);
          // With a holdout the score is the sum of squared errors of the multi-step path; the
          // state is not updated with held-out values between steps. Both scores are sums, not
          // means.
          for (std::size_t h = 0; h < holdout; ++h) want += (path[h] - y[train.size() + h]) * (path[h] - y[train.size() + h]);
        }
        EXPECT_EQ(got[c], want) << c << " holdout " << holdout;
      }
    }
  }
}

TEST(ArimaKernel, OrdersAndRowRequirements) {
  EXPECT_EQ(error_of(fit_arima_series("s", rows_of({1, 2, 3}), 9, 0, 0)), "invalid input: ARIMA p must be <= 8");
  // Both d and q are too large here and d is reported, so the orders are checked as p, d, q. These
  // limits come before the row count, since three rows could not support p = 9 either.
  EXPECT_EQ(error_of(fit_arima_series("s", rows_of({1, 2, 3}), 1, 3, 9)), "invalid input: ARIMA d must be <= 2");
  EXPECT_EQ(error_of(check_arima_orders(0, 0, 9)), "invalid input: ARIMA q must be <= 8");
  // Differencing once leaves two values, and p may be at most one less than that. In the next case
  // two differences of two rows leave nothing, so the message lowers d to 1 as well.
  EXPECT_EQ(error_of(fit_arima_series("s", rows_of({1, 2, 3}), 2, 1, 0)),
            "invalid input: series s has 3 rows, which cannot support requested ARIMA(2,1,0); maximum supported order is "
            "ARIMA(1,1,0)");
  EXPECT_EQ(error_of(fit_arima_series("s", rows_of({1, 2}), 0, 2, 0)),
            "invalid input: series s has 2 rows, which cannot support requested ARIMA(0,2,0); maximum supported order is "
            "ARIMA(0,1,0)");
  EXPECT_EQ(error_of(fit_arima_values("s", {}, Timestamp{}, 0, 0, 0)),
            "invalid input: ARIMA differencing order leaves no observations");
}

// Forecasts are made on the differenced scale and then summed back. For the squares the second
// difference is 2, so after the last step of 9 the path adds 11, 13 and 15 to 25. The rows with
// estimated AR or MA coefficients have looser tolerances than the plain means.
TEST(ArimaKernel, WorkedForecasts) {
  struct Case {
    std::vector<double> y;
    std::uint64_t p, d, q;
    std::vector<double> want;
    double tol;
  } cases[] = {
      {{1, 2, 3}, 1, 1, 1, {4, 5, 6}, 1e-7},
      {{1, 2, 3, 4}, 0, 0, 0, {2.5, 2.5, 2.5}, 1e-15},
      {{1, 2, 3, 4}, 0, 1, 0, {5, 6, 7}, 1e-15},
      {{1, 1, 1, 1, 1}, 1, 0, 0, {1, 1, 1}, 1e-8},
      // Second differences of a quadratic are constant: the path continues it.
      {{1, 4, 9, 16, 25}, 0, 2, 0, {36, 49, 64}, 1e-12},
  };
  for (const auto& c : cases) {
    auto s = fit_arima_series("s", rows_of(c.y), c.p, c.d, c.q).value();
    expect_close(forecast_arima_series(s, 3), c.want, c.tol);
  }
  // The lag of a constant series is constant: centred it is 0, so its
  // coefficient is 0 and the constant is the series' value.
  auto ones = fit_arima_series("s", rows_of({1, 1, 1, 1, 1}), 1, 0, 0).value();
  EXPECT_EQ(ones.intercept, 1.0);
  EXPECT_EQ(ones.ar_coefficients[0], 0.0);
  auto diff = fit_arima_series("s", rows_of({1, 2, 4, 7}), 0, 1, 0).value();
  // One last value is kept per level of differencing, 7 for the series and 3 for its first
  // difference; these are the starting points for summing forecasts back.
  expect_close(diff.last_levels, {7, 3}, 0.0);
  expect_close(diff.fitted, {1, 1 + 2.0, 2 + 2.0, 4 + 2.0}, 1e-15);  // y[t-1] + mean difference 2
}

TEST(ArimaKernel, MovingAverageOnlyUsesResidualsForQSteps) {
  std::vector<double> y = {2, 5, 1, 4, 6, 3, 7, 2, 5, 4, 6, 1};
  auto s = fit_arima_series("s", rows_of(y), 0, 0, 2).value();
  auto path = forecast_arima_series(s, 5);
  // Past step q the future errors are zero and the forecast is the intercept.
  expect_close({path[2], path[3], path[4]}, {s.intercept, s.intercept, s.intercept}, 0.0);
  // The newest residual goes with the first coefficient and the one before it with the second.
  // From step 3 on, both lags would refer to future errors.
  double first = s.intercept + s.ma_coefficients[0] * s.residuals.back() + s.ma_coefficients[1] * s.residuals[s.residuals.size() - 2];
  EXPECT_DOUBLE_EQ(path[0], first);
}

// The size of a single coefficient does not decide: 1.2 and -0.5 reduce to (1.2 - 0.6) / 0.75 =
// 0.8 and pass, while 0.6 and 0.6 reduce to 0.96 / 0.64 = 1.5 and fail. The last two rows bracket
// a small margin below 1, inside which a coefficient is already refused. An empty list is
// stationary.
TEST(ArimaKernel, Stationarity) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> a;
    bool stationary;
  } cases[] = {
      {{}, true}, {{0.5}, true}, {{1.0}, false}, {{-1.0}, false}, {{0.6, 0.6}, false}, {{1.2, -0.5}, true},
      {{0.5, inf}, false}, {{0.9999999999999858}, false}, {{0.999999999999985}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(coefficients_are_stationary(c.a), c.stationary) << c.a.size();
  EXPECT_TRUE(ma_coefficients_invertible(std::vector<double>{0.5}));
  EXPECT_FALSE(ma_coefficients_invertible(std::vector<double>{1.0}));
  EXPECT_TRUE(ma_coefficients_invertible(std::vector<double>{}));
}

TEST(SeriesKernels, AdjustmentReductionAndDifferences) {
  std::vector<double> y = {10, 20, 30, 40};
  std::vector<double> indices = {2, 4};
  // The last argument is the phase of the first value: with 1, the value 10 is divided by the
  // second index, 4, and 20 by the first, 2. A forecast that starts mid-cycle depends on this
  // shift.
  expect_close(deseasonalize_multiplicative(y, indices, 1), {2.5, 10, 7.5, 20}, 0.0);
  expect_close(deseasonalize_additive(y, indices, 1), {6, 18, 26, 38}, 0.0);
  // The last coefficient, 0.2, is folded into the rest and the result divided by 1 - 0.2 * 0.2 =
  // 0.96, giving 0.625. The list gets one shorter each time, down to empty.
  expect_close(step_down_reduction(std::vector<double>{0.5, 0.2}), {(0.5 + 0.2 * 0.5) / 0.96}, 0.0);
  EXPECT_TRUE(step_down_reduction(std::vector<double>{0.5}).empty());
  expect_close(first_differences(std::vector<double>{3, 5, 9}), {2, 4}, 0.0);
  EXPECT_TRUE(first_differences(std::vector<double>{3}).empty());
}

TEST(GaussJordan, SolvesWithPartialPivotingAndRefusesSmallPivots) {
  // A tie in the first column and an exact solution x = (1, 2).
  double a[4] = {2, 1, -2, 3};
  double b[2] = {4, 4};
  // The matrix is stored by rows, and the solution overwrites the right-hand side. Both entries of
  // the first column have size 2, so either row may serve as pivot.
  ASSERT_TRUE(gauss_jordan_solve(a, 2, b, 2));
  EXPECT_DOUBLE_EQ(b[0], 1.0);
  EXPECT_DOUBLE_EQ(b[1], 2.0);
  double singular[4] = {1, 2, 2, 4};
  double rhs[2] = {1, 2};
  // The second row is twice the first, so elimination leaves a pivot of 0. The two one-element
  // systems below show that the limit is inclusive: 9e-13 is refused and 1e-12 is accepted.
  EXPECT_FALSE(gauss_jordan_solve(singular, 2, rhs, 2));
  double tiny[1] = {9e-13};
  double one[1] = {1};
  EXPECT_FALSE(gauss_jordan_solve(tiny, 1, one, 1));
  double just[1] = {1e-12};
  EXPECT_TRUE(gauss_jordan_solve(just, 1, one, 1));
}

TEST(Validation, HoldoutLengths) {
  auto window = [](std::uint64_t rows, std::uint64_t required) {
    // The other series is seven rows longer, so the window must follow the shorter one: 9 rows
    // give 1, where 16 would give 3.
    ForecastFrame frame = local_test::frame_of({{"a", std::vector<double>(rows, 1.0)}, {"b", std::vector<double>(rows + 7, 1.0)}});
    auto w = choose_grid_validation_window(series_views(frame), required, "optimized_theta");
    return w ? std::to_string(*w) : w.error().message();
  };
  // A fifth of the rows is kept within 1 to 8 and then limited to the rows beyond the required
  // ones: 25 rows with 24 required give 1, not 5. Exactly the required number gives 0, which is no
  // holdout and not an error; fewer rows are refused.
  struct Case {
    std::uint64_t rows, required;
    std::string want;
  } cases[] = {
      {2, 2, "0"},  {3, 2, "1"},   {4, 2, "1"},   {5, 2, "1"},   {9, 2, "1"},  {10, 2, "2"}, {12, 2, "2"},
      {50, 2, "8"}, {24, 24, "0"}, {25, 24, "1"}, {30, 24, "6"}, {100, 24, "8"},
      {23, 24,
       "invalid input: optimized_theta requires more than 24 rows per series for a real holdout; minimum history is 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(window(c.rows, c.required), c.want) << c.rows << " " << c.required;
  EXPECT_EQ(error_of(choose_grid_validation_window({}, 2, "auto_ets")),
            "invalid input: auto_ets requires at least one series for validation");
}

TEST(Validation, AutoArimaGrid) {
  EXPECT_EQ(auto_arima_holdout(4), 1u);
  EXPECT_EQ(auto_arima_holdout(12), 2u);
  EXPECT_EQ(auto_arima_holdout(40), 8u);
  EXPECT_EQ(auto_arima_holdout(400), 8u);
  // g = 4, h = 1, T = 3: d = 0 caps at 2, d = 1 at 1.
  auto grid = auto_arima_candidates(4, 1, 3, 1, 2);
  // Nine pairs of p and q from 0 to 2 without differencing, plus four from 0 to 1 with it, make
  // 13. The requested maximum p of 3 is never reached because the training length limits it first.
  EXPECT_EQ(grid.size(), 13u);
  for (const auto& o : grid) EXPECT_LE(o.p + o.q, o.d == 0 ? 4u : 2u);
  // g = 3, h = 1, T = 2: p, q <= 1 with d = 0 and p = q = 0 with d = 1.
  std::vector<ArimaOrder> want = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}};
  // The comparison includes the order of the list, which runs by p, then d, then q.
  EXPECT_EQ(auto_arima_candidates(3, 1, 3, 1, 2), want);
  // One training row supports only the mean model; differencing it would leave no observation, so
  // d = 1 drops out.
  EXPECT_EQ(auto_arima_candidates(2, 1, 3, 1, 2), (std::vector<ArimaOrder>{{0, 0, 0}}));
}

}  // namespace
}  // namespace venlora::forecasting::local
