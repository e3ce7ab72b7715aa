#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"

namespace va = venlora::accelerator;
using va::NarrowedUse;

TEST(LevelsByGroup, EachGroupAgainstItsOwnSpread) {
  // Units at 1e6 and 2e6 moving by about 1, beside one near zero: together
  // their spread is the distance between units, so one level takes nothing.
  std::vector<double> values;
  std::vector<std::size_t> group_of;
  for (int t = 0; t < 8; ++t) {
    const double move = (t % 2 == 0 ? 1.0 : -1.0) * (1.0 + 0.125 * t);
    values.insert(values.end(), {1e6 + move, 2e6 + move, move});
    group_of.insert(group_of.end(), {0, 1, 2});
  }
  EXPECT_EQ(va::narrowing_level(values, NarrowedUse::difference), 0.0);
  const auto levels = va::narrowing_levels_by_group(values, group_of, 4, NarrowedUse::difference);
  ASSERT_EQ(levels.size(), 4u);
  std::vector<double> first;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (group_of[i] == 0) first.push_back(values[i]);
  EXPECT_EQ(levels[0], va::mean_in_double(first));
  EXPECT_NEAR(levels[1], 2e6 - 0.0625, 1e-9);
  EXPECT_EQ(levels[2], 0.0);  // near zero against its own spread
  EXPECT_EQ(levels[3], 0.0);  // empty
  // Lengths that disagree take nothing off.
  EXPECT_EQ(va::narrowing_levels_by_group(values, std::vector<std::size_t>(2, 0), 1, NarrowedUse::difference)[0], 0.0);
}

TEST(NarrowingExponent, OnlyOutsideTheRangeForTheUse) {
  EXPECT_EQ(va::narrowing_exponent(1.0, NarrowedUse::difference), 0);
  EXPECT_EQ(va::narrowing_exponent(0.0, NarrowedUse::product), 0);
  EXPECT_EQ(va::narrowing_exponent(std::numeric_limits<double>::infinity(), NarrowedUse::product), 0);
  // 2^63 and 2^64 have frexp exponents 64 and 65.
  EXPECT_EQ(va::narrowing_exponent(0x1p63, NarrowedUse::difference), 0);
  EXPECT_EQ(va::narrowing_exponent(0x1p64, NarrowedUse::difference), 65);
  EXPECT_EQ(va::narrowing_exponent(0x1p-65, NarrowedUse::difference), 0);
  EXPECT_EQ(va::narrowing_exponent(0x1p-66, NarrowedUse::difference), -65);
  // Squares leave the range at half the exponent.
  EXPECT_EQ(va::narrowing_exponent(0x1p47, NarrowedUse::product), 0);
  EXPECT_EQ(va::narrowing_exponent(0x1p48, NarrowedUse::product), 49);
  EXPECT_EQ(va::narrowing_exponent(1e-30, NarrowedUse::product), -99);
  for (double v : {1e39, 5e-301, 1e300, -3e-45}) {
    const std::vector<double> values{v, -0.5 * v, std::numeric_limits<double>::quiet_NaN()};
    const int e = va::narrowing_exponent(values, NarrowedUse::difference);
    EXPECT_NE(e, 0) << v;
    const double scaled = std::fabs(std::ldexp(v, -e));
    EXPECT_GE(scaled, 0.5) << v;
    EXPECT_LT(scaled, 1.0) << v;
    EXPECT_EQ(std::ldexp(std::ldexp(v, -e), e), v);
  }
  EXPECT_EQ(va::largest_finite_magnitude(std::vector<double>{-2.0, std::numeric_limits<double>::infinity(), 1.0}), 2.0);
  const auto text = va::beyond_single_precision_message("values");
  EXPECT_NE(text.find("single precision's range"), std::string::npos);
  EXPECT_NE(text.find("backend=\"cpu\""), std::string::npos);
}

TEST(SinglePrecisionGram, ConditionOfTheEquilibratedSystem) {
  // [[1, r], [r, 1]] has 1-norm condition (1 + r) / (1 - r), whatever the
  // columns' scales.
  for (double r : {0.0, 0.5, 0.9, 1.0 - 1e-4, 1.0 - 1e-6}) {
    const double a = 3e5, b = 2e-3;
    const std::vector<double> gram{a * a, r * a * b, r * a * b, b * b};
    EXPECT_NEAR(va::equilibrated_condition(gram, 2), (1.0 + r) / (1.0 - r), 1e-6 * (1.0 + r) / (1.0 - r)) << r;
  }
  // A 4 x 4 system with a known inverse: the tridiagonal (2, -1) matrix has
  // 1-norm 4 and its inverse, min(i, j)(5 - max(i, j)) / 5, has 1-norm 3.
  std::vector<double> t(16, 0.0);
  for (std::size_t i = 0; i < 4; ++i) {
    t[i * 4 + i] = 2.0;
    if (i + 1 < 4) t[i * 4 + i + 1] = t[(i + 1) * 4 + i] = -1.0;
  }
  EXPECT_NEAR(va::equilibrated_condition(t, 4), 12.0, 1e-9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isinf(va::equilibrated_condition(std::vector<double>{1.0, 2.0, 2.0, 1.0}, 2)));  // indefinite
  EXPECT_TRUE(std::isinf(va::equilibrated_condition(std::vector<double>{0.0, 0.0, 0.0, 1.0}, 2)));
  EXPECT_TRUE(std::isinf(va::equilibrated_condition(std::vector<double>{1.0, nan, nan, 1.0}, 2)));
  EXPECT_TRUE(std::isinf(va::equilibrated_condition(std::vector<double>{1.0}, 2)));
}

TEST(SinglePrecisionGram, NearDependentColumnsFailWellConditionedOnesHold) {
  const auto pair = [](double r) { return std::vector<double>{1.0, r, r, 1.0}; };
  const std::vector<double> identity{1.0, 0.0, 0.0, 1.0};
  EXPECT_TRUE(va::single_precision_gram_holds(identity, 2, 1000000));
  EXPECT_TRUE(va::single_precision_gram_holds(pair(0.9), 2, 4000));
  EXPECT_TRUE(va::single_precision_gram_holds(pair(0.999), 2, 4000));
  // The correlations at which a single-precision two-stage fit of 4,000 rows
  // left the double answer by 1.4 % and more.
  for (double gap : {1e-4, 1e-5, 1e-6, 1e-7}) EXPECT_FALSE(va::single_precision_gram_holds(pair(1.0 - gap), 2, 4000)) << gap;
  // More rows accumulate more rounding.
  EXPECT_TRUE(va::single_precision_gram_holds(pair(0.999), 2, 100));
  EXPECT_FALSE(va::single_precision_gram_holds(pair(0.999), 2, 100000000));
  EXPECT_TRUE(va::single_precision_gram_holds(std::vector<double>{}, 0, 10));
}
