// The Kalman pieces whose faults Python shows poorly: covariance repair and
// its tolerances, the plain-decimal numbers of the negative-variance
// messages, the holdout length rule and the lexicographic tie-breaks.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "forecasting/local/algorithms/kalman_validation.hpp"
#include "forecasting/local/forecasters/auto_kalman.hpp"
#include "forecasting/local/forecasters/auto_local_level_kalman.hpp"
#include "forecasting/kalman/kalman.hpp"
#include "local_test_util.hpp"

namespace {

namespace ut = venlora::forecasting::kalman;
namespace lc = venlora::forecasting::local;
using local_test::error_of;

// The first row is both non-finite and negative, which fixes finiteness as the earlier check. An
// accepted matrix may still be changed: a small asymmetry is averaged away, as 0.5 and 0.5 + eps /
// 2 both become 0.5 + eps / 4, and a tiny negative variance becomes 0. With variances of 1e-300
// the product of the diagonal underflows to zero, yet the matrix must come back unchanged.
TEST(KalmanCovariance, ChecksInOrderAndRepairsWithinTolerance) {
  // Sets the asymmetric inputs on either side of the limit for entries of about 1: a gap of eps /
  // 2 is repaired and one of 3 * eps is refused.
  const double eps = 2.842170943040401e-14;
  struct Case {
    ut::Covariance2 in;
    std::string error;  // empty: accepted
    ut::Covariance2 out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{1.0, nan, 0.0, -5.0}, "c must be finite", {}},
      {{1.0, 0.5, 0.5 + 3 * eps, 1.0}, "c must be symmetric", {}},
      {{1.0, 0.5, 0.5 + eps / 2, 1.0}, "", {1.0, 0.5 + eps / 4, 0.5 + eps / 4, 1.0}},
      {{-1e-10, 0.0, 0.0, 1.0}, "c is negative (-0.0000000001); covariance inputs are invalid or numerically unstable", {}},
      {{1.0, 0.0, 0.0, -2e-20}, "", {1.0, 0.0, 0.0, 0.0}},
      {{-1e-15, 0.0, 0.0, 1.0}, "", {0.0, 0.0, 0.0, 1.0}},
      {{1.0, 2.0, 2.0, 1.0}, "c must be positive semidefinite", {}},
      // Slightly outside the semidefinite cone: the off-diagonal is clamped.
      {{1.0, 1.0 + 1e-15, 1.0 + 1e-15, 1.0}, "", {1.0, 1.0, 1.0, 1.0}},
      {{1e-300, 0.0, 0.0, 1e-300}, "", {1e-300, 0.0, 0.0, 1e-300}},
  };
  for (const auto& c : cases) {
    auto r = ut::validate_covariance_2x2(c.in, "c");
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), "invalid input: " + c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(*r, c.out);
    // Later steps may rely on the two off-diagonal entries being the same double, not merely
    // close.
    EXPECT_EQ((*r)[1], (*r)[2]);
  }
}

// The smoothed covariance sums P_w and J D J' (D = S_s - Pp); its rounding is
// that of those terms, which can be far larger than their sum.
TEST(KalmanSmoothedCovariance, ToleranceComesFromTheSummedTerms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string tail = "; the smoother is numerically ill-conditioned";
  const ut::Covariance2 identity{1.0, 0.0, 0.0, 1.0};
  const ut::Covariance2 pw{1.0, 0.5, 0.5, 1.0};
  // The diagonal terms of size 1 cancel to about 1e-6 and the off-diagonals to 0. An asymmetry of
  // 2e-14 is large relative to 1e-6 but ordinary rounding for the terms that were summed.
  const ut::Covariance2 shrink{-(1.0 - 1e-6), -0.5, -0.5, -(1.0 - 1e-6)};  // P_w + D is about 1e-6 I
  // |J| |D| |J|' = (4, 2, 2, 1) where J D J' = (0, 0, 0, 1): the products cancel.
  const ut::Covariance2 unit_trend{1.0, 1.0, 0.0, 1.0};
  const ut::Covariance2 cancel{1.0, -1.0, -1.0, 1.0};
  const ut::Covariance2 zero{0.0, 0.0, 0.0, 0.0};
  struct Case {
    ut::Covariance2 pw, j, d, raw;
    std::string error;  // empty: accepted
    ut::Covariance2 out;
  };
  // The raw matrix is passed separately from its terms, so each row can plant an error of chosen
  // size. For the cancelling products, whose largest absolute term is 4, 1e-13 passes and 2e-13
  // does not; with the first set of terms, 1e-13 is already too much. A scale taken from the raw
  // result or from the net product would lose this difference.
  const std::vector<Case> cases = {
      // Asymmetric by 2e-14 beside entries of 1e-6: rounding of terms of size 1.
      {pw, identity, shrink, {1e-6, 2e-14, 0.0, 1e-6}, "", {1e-6, 1e-14, 1e-14, 1e-6}},
      {pw, identity, shrink, {1e-6, 1e-13, 0.0, 1e-6}, "kalman smoothed covariance is asymmetric beyond rounding" + tail, {}},
      {zero, unit_trend, cancel, {1e-3, 1e-13, 0.0, 1.0}, "", {1e-3, 5e-14, 5e-14, 1.0}},
      {zero, unit_trend, cancel, {1e-3, 2e-13, 0.0, 1.0}, "kalman smoothed covariance is asymmetric beyond rounding" + tail, {}},
      {pw, identity, shrink, {-1e-15, 0.0, 0.0, 1e-6}, "", {0.0, 0.0, 0.0, 1e-6}},
      {pw, identity, shrink, {1e-6, 0.0, 0.0, -1e-12},
       "kalman smoothed covariance has a negative variance (-0.000000000001) beyond rounding" + tail, {}},
      {pw, identity, shrink, {1e-6, 1e-6 + 1e-14, 1e-6 + 1e-14, 1e-6}, "", {1e-6, 1e-6, 1e-6, 1e-6}},
      {pw, identity, shrink, {1e-6, 2e-6, 2e-6, 1e-6},
       "kalman smoothed covariance is not positive semidefinite beyond rounding" + tail, {}},
      {pw, identity, shrink, {1e-6, nan, 0.0, 1e-6}, "kalman smoothed covariance is not finite" + tail, {}},
  };
  for (const auto& c : cases) {
    auto r = ut::validate_smoothed_covariance_2x2(c.pw, c.j, c.d, c.raw);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), "invalid input: " + c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(*r, c.out);
  }
  // What passes the plain check is repaired the same way by both.
  for (const ut::Covariance2& raw : {ut::Covariance2{2.0, 0.5, 0.5, 1.0}, ut::Covariance2{1.0, 1.0 + 1e-15, 1.0 + 1e-15, 1.0},
                                     ut::Covariance2{-1e-15, 0.0, 0.0, 1.0}}) {
    auto plain = ut::validate_covariance_2x2(raw, "kalman smoothed covariance");
    // The terms here are of size 1, like the raw entries, so the wider tolerance must not alter a
    // matrix that the plain check already accepts. The same label is given to the plain check.
    auto smoothed = ut::validate_smoothed_covariance_2x2(pw, identity, shrink, raw);
    ASSERT_TRUE(plain.has_value() && smoothed.has_value());
    EXPECT_EQ(*smoothed, *plain);
  }
}

// At step 3 the state variance is 1.8 + 0.6 + 1.0 + 1.5 + 1.25 = 6.15, and the observation
// variance 2 raises it to 8.15. The mean is 10 + 3 * 1.5 = 14.5, and the last argument, 2,
// multiplies the standard deviation to give the half-width of the interval.
TEST(KalmanForecastPoint, VarianceTermsAndNegativeTolerance) {
  const ut::KalmanVariances v{0.5, 0.25, 2.0};
  const ut::Covariance2 p{1.0, 0.1, 0.1, 0.2};
  // k = 3: 9 P11 + 3 (P01 + P10) + P00 + 3 ql + (1 + 4) qt, plus r once.
  auto row = ut::kalman_forecast_point(10.0, 1.5, p, v, 3, 2.0);
  ASSERT_TRUE(row.has_value());
  EXPECT_DOUBLE_EQ(row->variance, 9 * 0.2 + 3 * 0.2 + 1.0 + 1.5 + 5 * 0.25 + 2.0);
  EXPECT_DOUBLE_EQ(row->mean, 14.5);
  EXPECT_DOUBLE_EQ(row->upper - row->mean, 2.0 * std::sqrt(row->variance));
  // At step 1 the state variance is -3 + 0.5 = -2.5, the figure in the message. The check comes
  // before the observation variance is added; afterwards the sum would be -0.5, and a larger
  // observation variance could hide the bad state entirely.
  const ut::Covariance2 bad{-3.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(error_of(ut::kalman_forecast_point(0.0, 0.0, bad, v, 1, 1.0)),
            "invalid input: kalman forecast state variance is negative (-2.5); covariance inputs are invalid or "
            "numerically unstable");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error_of(ut::kalman_forecast_point(0.0, 0.0, {inf, 0.0, 0.0, 0.0}, v, 1, 1.0)),
            "invalid input: kalman forecast state variance must be finite");
  EXPECT_EQ(error_of(ut::kalman_forecast_distribution(0.0, 0.0, {1.0, 0.0, 0.0, 1.0}, v, 0, 1.0)),
            "invalid input: kalman forecast horizon must be positive");
  EXPECT_EQ(error_of(ut::kalman_forecast_distribution(inf, 0.0, {1.0, 0.0, 0.0, 1.0}, v, 1, 1.0)),
            "invalid input: kalman final state must be finite");
  // The local level check has no rounding allowance: even -1e-300 is refused, while a variance of
  // exactly 0 is accepted, as is a width multiplier of -0.0.
  EXPECT_EQ(error_of(ut::local_level_kalman_forecast_distribution(0.0, -1e-300, 0.5, 1.0, 1, 1.0)),
            "invalid input: local level kalman final state must be finite with non-negative variance");
  EXPECT_TRUE(ut::local_level_kalman_forecast_distribution(0.0, 0.0, 0.5, 1.0, 1, -0.0).has_value());
  EXPECT_EQ(error_of(ut::kalman_forecast_means(0.0, inf, 2)), "invalid input: kalman forecast state must be finite");
}

// Without a given window the rule takes a fifth of the rows, at least 1 and at most 12, and leaves
// m rows for training: 30 rows give 6 and 500 give 12. With exactly m rows the default is 0,
// meaning no holdout, but a requested window is an error there. A request may use up to n - m
// rows, so 6 rows with m = 2 allow 4.
TEST(KalmanValidationWindow, Rule) {
  struct Case {
    std::uint64_t n, m;
    std::optional<std::uint64_t> window;
    std::string want;  // a number or the error
  };
  const std::vector<Case> cases = {
      {3, 2, {}, "1"},
      {30, 2, {}, "6"},
      {60, 2, {}, "12"},
      {500, 2, {}, "12"},
      {7, 2, {}, "1"},
      {2, 2, {}, "0"},
      {1, 1, {}, "0"},
      {6, 2, 4, "4"},
      {6, 2, 5, "invalid input: series s has 6 rows, so auto_kalman validation_window must be <= 4; got 5"},
      {2, 2, 1, "invalid input: series s has 2 rows; auto_kalman requires at least 3 rows for 2 training observations "
                "and a real holdout"},
      {0, 1, {}, "invalid input: series s has 0 rows; auto_kalman requires at least 2 rows for 1 training "
                 "observations and a real holdout"},
  };
  for (const auto& c : cases) {
    auto r = lc::choose_validation_window("s", c.n, c.m, c.window, "auto_kalman");
    // Windows and errors are compared as text, which lets one column of the table hold both
    // outcomes.
    EXPECT_EQ(r ? std::to_string(*r) : error_of(r), c.want) << c.n;
  }
}

TEST(KalmanSelection, LexicographicThenGridOrder) {
  using S = lc::AutoKalmanValidationScore;
  // (level, trend, observation, mse, nll)
  std::vector<S> scores = {
      {0.1, 0.01, 1.0, 2.0, 1.5}, {0.1, 0.01, 0.5, 2.0, 1.5}, {0.05, 0.02, 2.0, 2.0, 1.5},
      {0.05, 0.01, 2.0, 2.0, 1.5}, {0.05, 0.01, 2.0, 2.0, 1.5}, {0.01, 0.01, 0.1, 2.5, 1.5},
  };
  // Equal nll and mse: the smaller level wins, then the smaller trend; of the
  // two identical candidates the earlier one.
  EXPECT_EQ(&lc::select_best_kalman_candidate(scores), &scores[3]);
  // The likelihood score ranks first: 1.4 beats 1.5 in spite of an mse of 100 and the largest
  // variances. Growing the vector may move its elements, so the choice is made again before the
  // addresses are compared.
  scores.push_back({9.0, 9.0, 9.0, 100.0, 1.4});
  EXPECT_EQ(&lc::select_best_kalman_candidate(scores), &scores[6]);
  using L = lc::AutoLocalLevelKalmanValidationScore;
  // The first and last numbers are equal throughout. The third number, 0.9, decides while its row
  // is present; once it is removed, the smaller second number, 0.5, decides.
  std::vector<L> level = {{0.1, 1.0, 1.0, 1.0}, {0.1, 0.5, 1.0, 1.0}, {0.1, 0.5, 0.9, 1.0}};
  EXPECT_EQ(&lc::select_best_local_level_kalman_candidate(level), &level[2]);
  level.pop_back();
  EXPECT_EQ(&lc::select_best_local_level_kalman_candidate(level), &level[1]);
}

}  // namespace
