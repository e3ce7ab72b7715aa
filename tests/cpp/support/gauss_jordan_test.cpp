#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/linalg/gauss_jordan.hpp"

using venlora::linalg::solve_gauss_jordan;

TEST(GaussJordan, SolvesWithPivotingAndSkipsSingularColumns) {
  // Needs a row swap in the first column; solution (1, -2, 3).
  auto x = solve_gauss_jordan({{0, 2, 1}, {1, 1, 1}, {2, 1, -1}}, {-1, 2, -3});
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], -2.0, 1e-12);
  EXPECT_NEAR(x[2], 3.0, 1e-12);
  // A zero column is skipped without dividing: the entry keeps what the
  // elimination left, here the untouched 5.
  auto s = solve_gauss_jordan({{2, 0}, {0, 0}}, {4, 5});
  EXPECT_EQ(s, (std::vector<double>{2.0, 5.0}));
  EXPECT_TRUE(solve_gauss_jordan({}, {}).empty());
}

TEST(GaussJordan, ZeroMultipliersCanLeaveRowsAlone) {
  // The pivot row of the first column holds an infinity; subtracting zero
  // times it would turn the second row's 1 into NaN.
  const double inf = std::numeric_limits<double>::infinity();
  auto plain = solve_gauss_jordan({{1, inf}, {0, 1}}, {1, 1});
  EXPECT_TRUE(std::isnan(plain[1]));
  auto kept = solve_gauss_jordan({{1, inf}, {0, 1}}, {1, 1}, {.skip_zero_multipliers = true});
  EXPECT_EQ(kept[1], 1.0);
  // Finite systems are solved the same either way.
  EXPECT_EQ(solve_gauss_jordan({{0, 2, 1}, {1, 1, 1}, {2, 1, -1}}, {-1, 2, -3}, {.skip_zero_multipliers = true}),
            solve_gauss_jordan({{0, 2, 1}, {1, 1, 1}, {2, 1, -1}}, {-1, 2, -3}));
}

TEST(GaussJordan, NegligibleMultipliersCanLeaveRowsAlone) {
  // The second row's multiplier 1e-13 is rounding noise: left alone, the
  // system reads x0 + x1 = 2, x1 = 1 exactly.
  const std::vector<std::vector<double>> a{{1, 1}, {1e-13, 1}};
  const std::vector<double> b{2, 1};
  EXPECT_EQ(solve_gauss_jordan(a, b, {.skip_multipliers_below = 1e-12}), (std::vector<double>{1.0, 1.0}));
  const auto eliminated = solve_gauss_jordan(a, b);
  EXPECT_NE(eliminated[0], 1.0);
  // At the threshold the row is eliminated.
  EXPECT_EQ(solve_gauss_jordan({{1, 1}, {1e-12, 1}}, b, {.skip_multipliers_below = 1e-12}),
            solve_gauss_jordan({{1, 1}, {1e-12, 1}}, b));
}
