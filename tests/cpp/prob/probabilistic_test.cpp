/*
 * Checks the unweighted pinball loss, interval coverage and mean interval width against values
 * worked out by hand, and compares the full text of each refusal through error_of.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "prob/scores/probabilistic.hpp"

namespace {
using venlora::testing::kNaN;

// Turns a result into text, "ok" on success, so that an unexpected success shows up as a plain
// string mismatch.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("ok") : r.error().message();
}
}  // namespace

TEST(ProbabilisticScores, PinballCoverageWidth) {
  std::vector<double> ten{10}, eight{8}, twelve{12};
  // With an error of 10 - 8 = 2 the loss is 0.9 * 2 = 1.8; a prediction of 12 costs (1 - 0.9) * 2
  // = 0.2.
  EXPECT_DOUBLE_EQ(venlora::prob::unweighted::pinball_loss(ten, eight, 0.9).value(), 1.8);
  EXPECT_DOUBLE_EQ(venlora::prob::unweighted::pinball_loss(ten, twelve, 0.9).value(), 0.2);
  EXPECT_DOUBLE_EQ(venlora::prob::unweighted::pinball_loss(ten, twelve, 0.5).value(), 1.0);
  std::vector<double> a{1, 2}, p{1}, nanv{kNaN}, none;
  // These inputs also hold a NaN and differ in length, so the quantile has to be checked first.
  for (double q : {0.0, 1.0, -0.0, kNaN})
    EXPECT_EQ(error_of(venlora::prob::unweighted::pinball_loss(nanv, a, q)), "invalid input: quantile must be finite and in (0, 1)");
  EXPECT_EQ(error_of(venlora::prob::unweighted::pinball_loss(a, p, 0.5)), "invalid input: actual and prediction must have the same length");
  EXPECT_EQ(error_of(venlora::prob::unweighted::pinball_loss(none, none, 0.5)), "invalid input: actual and prediction must contain at least one value");
  EXPECT_EQ(error_of(venlora::prob::unweighted::pinball_loss(a, nanv, 0.5)), "invalid input: prediction must contain only finite values");

  // 1 lies on its lower bound and counts as covered, 5 lies below 6, hence 0.5.
  std::vector<double> actual{1, 5}, lower{1, 6}, upper{2, 7};
  EXPECT_EQ(venlora::prob::unweighted::interval_coverage(actual, lower, upper).value(), 0.5);
  EXPECT_EQ(venlora::prob::unweighted::mean_interval_width(lower, upper).value(), 1.0);
  std::vector<double> pt{3};
  EXPECT_EQ(venlora::prob::unweighted::mean_interval_width(pt, pt).value(), 0.0);
  EXPECT_EQ(venlora::prob::unweighted::interval_coverage(pt, pt, pt).value(), 1.0);
  EXPECT_EQ(error_of(venlora::prob::unweighted::interval_coverage(actual, upper, lower)),
            "invalid input: lower bounds must be less than or equal to upper bounds");
  EXPECT_EQ(error_of(venlora::prob::unweighted::interval_coverage(actual, lower, pt)), "invalid input: actual and upper must have the same length");
}
