// The smoother's conditioning checks on the predicted covariance, and one
// backward step against the textbook formula worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "forecasting/sequence/state_space.hpp"

namespace venlora::forecasting::sequence {
namespace {

using venlora::testing::kInf;
using venlora::testing::kNaN;

std::vector<SequenceRow> two_rows(double step = 1.0) {
  std::vector<SequenceRow> rows(2);
  rows[0].row_id = "a";
  rows[1].row_id = "b";
  rows[1].position = step;
  return rows;
}

CoreResult<std::vector<SmoothedState>> smooth_with(const Cov2& predicted_next) {
  const auto rows = two_rows();
  const std::vector<AxisRate> filtered{{1.0, 0.5}, {2.0, 0.5}};
  const std::vector<Cov2> filtered_cov{{1.0, 0.0, 0.0, 1.0}, {0.5, 0.1, 0.1, 0.4}};
  const std::vector<AxisRate> predicted{{1.0, 0.5}, {1.5, 0.5}};
  const std::vector<Cov2> predicted_cov{{1.0, 0.0, 0.0, 1.0}, predicted_next};
  return rts_smooth_sequence(rows, filtered, filtered_cov, predicted, predicted_cov);
}

std::string error_of(const CoreResult<std::vector<SmoothedState>>& r) {
  return r ? std::string("<ok>") : std::get<InvalidInput>(r.error().value).message;
}

TEST(RtsSmoother, ConditioningChecksInOrder) {
  struct Case {
    Cov2 m;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{1e300, 0.0, 0.0, 1e300}, "<ok>"},
      {{kInf, 0.0, 0.0, 1.0}, "RTS predicted covariance must be finite"},
      {{1.0, kNaN, kNaN, -1.0}, "RTS predicted covariance must be finite"},
      {{0.0, 0.0, 0.0, 0.0}, "RTS predicted covariance must be invertible"},
      {{1.0, 1.0, 1.0, 1.0}, "RTS predicted covariance must be positive definite and well-conditioned"},
      {{1.0, 0.5, 0.4, 1.0}, "RTS predicted covariance must be symmetric positive definite"},
      {{-1.0, 0.0, 0.0, 1.0}, "RTS predicted covariance must be symmetric positive definite"},
      {{1.0, 0.0, 0.0, 0.0}, "RTS predicted covariance must be symmetric positive definite"},
      // Asymmetry is judged on the scaled entries: 2^-47 relative passes, 2^-45 fails.
      {{1e10, 1e10 * 0x1p-47, 0.0, 1e10}, "<ok>"},
      {{1e10, 1e10 * 0x1p-45, 0.0, 1e10}, "RTS predicted covariance must be symmetric positive definite"},
      {{1.0, 1.0 - 0x1p-60, 1.0 - 0x1p-60, 1.0}, "RTS predicted covariance must be positive definite and well-conditioned"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(smooth_with(c.m)), c.message) << c.m.aa << " " << c.m.ar;
}

TEST(RtsSmoother, HugeBalancedCovarianceInvertsToItsReciprocal) {
  // With M = 1e300 I the gain is P F^T 1e-300: the smoothed state moves by
  // (P F^T)(x_s - x_p) * 1e-300.
  const auto r = smooth_with({1e300, 0.0, 0.0, 1e300});
  ASSERT_TRUE(r.has_value());
  const double gain_aa = (1.0 + 0.0 * 1.0) * 1e-300;  // (P F^T)_aa = P_aa + P_ar * step = 1
  const double gain_ra = (0.0 + 1.0 * 1.0) * 1e-300;  // (P F^T)_ra = P_ra + P_rr * step = 1
  EXPECT_EQ((*r)[0].state.axis, 1.0 + gain_aa * 0.5);
  EXPECT_EQ((*r)[0].state.rate, 0.5 + gain_ra * 0.5);
  // The last row keeps its filtered values.
  EXPECT_EQ((*r)[1].state.axis, 2.0);
  EXPECT_EQ((*r)[1].covariance.aa, 0.5);
}

TEST(RtsSmoother, OneBackwardStepByHand) {
  // P = I, F = [[1, 1], [0, 1]], M = [[2, 1], [1, 2]] (det 3), so
  // C = P F^T M^-1 = [[1, 0], [1, 1]] [[2, -1], [-1, 2]] / 3 = [[2, -1], [1, 1]] / 3.
  const auto rows = two_rows();
  const std::vector<AxisRate> filtered{{0.0, 0.0}, {3.0, 3.0}};
  const std::vector<Cov2> filtered_cov{{1.0, 0.0, 0.0, 1.0}, {1.0, 0.0, 0.0, 1.0}};
  const std::vector<AxisRate> predicted{{0.0, 0.0}, {0.0, 0.0}};
  const std::vector<Cov2> predicted_cov{{1.0, 0.0, 0.0, 1.0}, {2.0, 1.0, 1.0, 2.0}};
  const auto r = rts_smooth_sequence(rows, filtered, filtered_cov, predicted, predicted_cov);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // x_s = C (3, 3) = (1, 2); D = I - M = [[-1, -1], [-1, -1]], C D C^T = -[[1/9, 2/9], [2/9, 4/9]].
  EXPECT_NEAR((*r)[0].state.axis, 1.0, 1e-15);
  EXPECT_NEAR((*r)[0].state.rate, 2.0, 1e-15);
  EXPECT_NEAR((*r)[0].covariance.aa, 1.0 - 1.0 / 9.0, 1e-15);
  EXPECT_NEAR((*r)[0].covariance.ar, -2.0 / 9.0, 1e-15);
  EXPECT_EQ((*r)[0].covariance.ar, (*r)[0].covariance.ra);
  EXPECT_NEAR((*r)[0].covariance.rr, 1.0 - 4.0 / 9.0, 1e-15);
  // The inputs are not changed and a single row is returned as it came.
  EXPECT_EQ(filtered[0].axis, 0.0);
  const auto one = rts_smooth_sequence(std::span(rows).first(1), std::span(filtered).first(1),
                                       std::span(filtered_cov).first(1), std::span(predicted).first(1),
                                       std::span(predicted_cov).first(1));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)[0].state.axis, 0.0);
}

TEST(RtsSmoother, FloorsTheSmoothedDiagonal) {
  const auto rows = two_rows();
  const std::vector<AxisRate> states{{0.0, 0.0}, {0.0, 0.0}};
  // D strongly negative: P + C D C^T would go below zero on the diagonal.
  const std::vector<Cov2> filtered_cov{{1.0, 0.0, 0.0, 1.0}, {1e-12, 0.0, 0.0, 1e-12}};
  const std::vector<Cov2> predicted_cov{{1.0, 0.0, 0.0, 1.0}, {1.0, 0.0, 0.0, 1.0}};
  const auto r = rts_smooth_sequence(rows, states, filtered_cov, states, predicted_cov);
  ASSERT_TRUE(r.has_value());
  EXPECT_GE((*r)[0].covariance.aa, 1e-12);
  EXPECT_GE((*r)[0].covariance.rr, 1e-12);
}

}  // namespace
}  // namespace venlora::forecasting::sequence
