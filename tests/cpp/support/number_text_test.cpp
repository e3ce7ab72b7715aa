/*
 * Checks that plain_decimal writes a double without an exponent, in the fewest digits that still
 * read back as the same value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "support/number_text.hpp"

TEST(NumberText, ShortestPositionalDecimal) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits to be told apart.
  const Case cases[] = {{1.0, "1"},
                        {0.5, "0.5"},
                        {1e-8, "0.00000001"},
                        {0.1 + 0.2, "0.30000000000000004"},
                        {-2.5e-11, "-0.000000000025"},
                        {1e21, "1000000000000000000000"},
                        {123456.789, "123456.789"},
                        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(venlora::text::plain_decimal(c.value), c.text);
  const std::string tiny = venlora::text::plain_decimal(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 6), "0.0000");
  // Cutting the long run of zeros short would make this read back as 0.
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
}
