/*
 * Checks that quantile levels are refused unless they are non-empty, strictly increasing and
 * inside (0, 1), and that predicted values which cross are repaired, not refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "core/loss/quantile_levels.hpp"

namespace {
using venlora::testing::kNaN;
using venlora::testing::kInf;

// Turns a result into text, "ok" on success, so that an unexpected success shows up as a readable
// mismatch.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("ok") : r.error().message();
}
}  // namespace

TEST(ProbabilisticScores, QuantileChecks) {
  std::vector<double> none, same{0.1, 0.1}, top{0.5, 1.0}, good{0.1, 0.5, 0.9};
  EXPECT_EQ(error_of(venlora::core::validate_quantile_levels(none)), "invalid input: quantiles must contain at least one level");
  EXPECT_EQ(error_of(venlora::core::validate_quantile_levels(same)), "invalid input: quantiles must be strictly increasing");
  EXPECT_EQ(error_of(venlora::core::validate_quantile_levels(top)), "invalid input: quantile must be finite and in (0, 1)");
  EXPECT_TRUE(venlora::core::validate_quantile_levels(good).has_value());
  std::vector<double> crossing{1, 3, 2, 4}, bad{kInf};
  // The repair is a running maximum: 2 follows 3 and is raised to 3, while 4 stays.
  EXPECT_EQ(venlora::core::validate_quantile_values(crossing).value(), (std::vector<double>{1, 3, 3, 4}));
  EXPECT_EQ(error_of(venlora::core::validate_quantile_values(none)), "invalid input: values must contain at least one quantile prediction");
  EXPECT_EQ(error_of(venlora::core::validate_quantile_values(bad)), "invalid input: values must contain only finite values");
}
