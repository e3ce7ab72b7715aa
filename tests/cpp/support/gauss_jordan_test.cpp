#include <gtest/gtest.h>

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
