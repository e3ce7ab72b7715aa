#include "support/subnormals.hpp"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

// Through volatile so the compiler cannot fold the products.
double times(double a, double b) {
  volatile double x = a, y = b;
  return x * y;
}

TEST(FlushSubnormals, FlushesInsideTheScopeAndRestoresAfter) {
  const double tiny = DBL_MIN;  // the smallest normal number
  EXPECT_GT(times(tiny, 0.5), 0.0);
  {
    const venlora::support::FlushSubnormals flush;
    EXPECT_EQ(times(tiny, 0.5), 0.0);
    EXPECT_EQ(times(tiny, 2.0), 2.0 * DBL_MIN);  // normal results are unchanged
  }
  EXPECT_GT(times(tiny, 0.5), 0.0);
}

}  // namespace
