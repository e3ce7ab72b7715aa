#include "support/squares.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using venlora::support::planar_length;
using venlora::support::squares_exponent;

TEST(Squares, InRangeDifferencesGoAsTheyAre) {
  for (double m : {0.0, 1e-140, 1e-3, 1.0, 3e7, 1e140}) EXPECT_EQ(squares_exponent(m), 0) << m;
  EXPECT_EQ(squares_exponent(INFINITY), 0);
  EXPECT_EQ(squares_exponent(NAN), 0);
  // Bit for bit the plain formula where nothing leaves the range.
  for (auto [dx, dy] : {std::pair{3.0, 4.0}, {0.1, 0.7}, {-2.5e100, 1e99}, {1e-150, -3e-151}}) {
    volatile double x = dx, y = dy;
    EXPECT_EQ(planar_length(dx, dy), std::sqrt(x * x + y * y));
  }
}

TEST(Squares, FarAndTinyDifferencesKeepTheirLength) {
  // (3, 4) x 2^k: the length is 5 x 2^k exactly at every unit.
  for (int k : {-1070, -1000, -600, -520, 520, 600, 1000, 1019}) {
    const double dx = std::ldexp(3.0, k), dy = std::ldexp(4.0, k);
    EXPECT_NE(squares_exponent(dx), 0) << k;
    EXPECT_EQ(planar_length(dx, dy), std::ldexp(5.0, k)) << k;
    EXPECT_EQ(planar_length(-dy, dx), std::ldexp(5.0, k)) << k;
  }
  EXPECT_DOUBLE_EQ(planar_length(3e300, 4e300), 5e300);
  EXPECT_DOUBLE_EQ(planar_length(3e-300, 4e-300), 5e-300);
  EXPECT_DOUBLE_EQ(planar_length(3e160, 4e160), 5e160);
  EXPECT_EQ(planar_length(0.0, 0.0), 0.0);
  // Scaled squares order as the true ones where the plain ones would tie.
  const int e = squares_exponent(4e-300);
  const double a = std::ldexp(3e-300, -e), b = std::ldexp(4e-300, -e);
  EXPECT_LT(a * a, b * b);
  EXPECT_EQ(3e-300 * 3e-300, 4e-300 * 4e-300);  // the shape the scaling mends
}

}  // namespace
