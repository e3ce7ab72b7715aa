/*
 * Checks that doubles are printed in positional notation, never with an exponent, using the
 * shortest digits expected for each value.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/json/plain_number.hpp"

TEST(PlainShortest, PositionalDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The sum 0.1 + 0.2 is a different double from 0.3, so its text needs 17 significant digits.
  const Case cases[] = {{1.0, "1"},          {0.25, "0.25"},        {1e-7, "0.0000001"}, {-2.5, "-2.5"},
                        {1e16, "10000000000000000"}, {123.456, "123.456"}, {0.1 + 0.2, "0.30000000000000004"},
                        {0.5, "0.5"}};
  for (const auto& c : cases) EXPECT_EQ(venlora::json::format_plain_shortest(c.value), c.text) << c.value;
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(venlora::json::format_plain_shortest(std::numeric_limits<double>::denorm_min()),
            "0." + std::string(323, '0') + "5");
}
