/*
 * Checks how columns of text become numbers, either parsed cell by cell as doubles or coded as
 * categories by code_cells and then looked up. Refusals are compared as whole messages, so the
 * wording and the quoted feature name are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/data/category_codes.hpp"
#include "core/data/numeric_cells.hpp"

using namespace venlora::core;

namespace {

// Parses one cell as a column named x, which is why the refusals expected below quote 'x'. A cell
// that parses gives "ok", so it can't match a refusal by chance.
std::string parse_error(const std::string& cell) {
  auto r = parse_numeric_cells(std::vector<std::string>{cell}, "x");
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(DataNumericCells, GrammarAcceptsAndRefuses) {
  struct Case {
    const char* text;
    double value;  // NaN: expect NaN
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A magnitude too large for a double becomes an infinity with its sign kept, and one too small
  // becomes zero; neither is an error.
  const Case accepted[] = {{"1e3", 1000.0},     {"-0.5", -0.5},  {".5", 0.5},      {"5.", 5.0},    {"+7", 7.0},
                           {"NaN", nan},        {"-nan", nan},   {"inf", inf},     {"-Infinity", -inf},
                           {"INF", inf},        {"1E+2", 100.0}, {"2.5e-1", 0.25}, {"007", 7.0},  {"1e400", inf},
                           {"-1e400", -inf},    {"1e-400", 0.0}, {"0.1", 0.1}};
  for (const auto& c : accepted) {
    auto r = parse_numeric_cells(std::vector<std::string>{c.text}, "x");
    ASSERT_TRUE(r) << c.text;
    // NaN is unequal to itself, so these cells need isnan instead of EXPECT_EQ.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan((*r)[0])) << c.text;
    else
      EXPECT_EQ((*r)[0], c.value) << c.text;
  }
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit((*parse_numeric_cells(std::vector<std::string>{"-0"}, "x"))[0]));
  // Spaces are not trimmed, and a number or word must fill the cell: "nana" fails although it
  // starts with "nan".
  const char* refused[] = {"",    " 1",  "1 ",  "1,5",  "0x10", "+",    "-",     ".",   "e5",   "1e",
                           "1e+", "1.2.3", "--1", "+-1", "infin", "nana", "1_000", "١",   "1e5.0", "inf1",
                           "\t2", "1d",  "0b1"};
  for (const char* text : refused)
    EXPECT_EQ(parse_error(text), "invalid input: feature 'x' must be numeric or marked categorical") << text;
}

TEST(DataNumericCells, FirstBadCellAndFiniteness) {
  const std::vector<std::string> cells{"1", "two", "nan"};
  EXPECT_EQ(parse_numeric_cells(cells, "size").error().message(),
            "invalid input: feature 'size' must be numeric or marked categorical");
  // Infinity passes the cell parser; the finiteness rule belongs to parse_numeric_column and has
  // its own message.
  const std::vector<std::string> nonfinite{"1", "inf"};
  EXPECT_TRUE(parse_numeric_cells(nonfinite, "size"));
  EXPECT_EQ(parse_numeric_column(nonfinite, "size").error().message(),
            "invalid input: feature 'size' must contain finite numeric values");
  const std::vector<std::string> names{"a", "b"};
  // The second argument is the position of the first name, so "b" lands at 5 + 1 = 6.
  const auto positions = name_positions(names, 5);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_EQ(positions[1].first, "b");
  EXPECT_EQ(positions[1].second, 6u);
}

TEST(DataCategoryCodes, LookupsByDistinctText) {
  const std::vector<std::string> column{"b", "z", "a"};
  const CodedColumn coded = code_cells(column);
  // Results follow the column's order b, z, a; "z" has no entry and gets -1.
  EXPECT_EQ(ordinal_codes({{"a", 0.0}, {"b", 1.0}}, coded), (std::vector<double>{1.0, -1.0, 0.0}));
  const std::vector<std::string> means{"a", "c"};
  // "c" has no mean of its own and takes the fallback 1.75.
  EXPECT_EQ(target_mean_values({{"a", 2.5}}, 1.75, code_cells(means)), (std::vector<double>{2.5, 1.75}));
  const std::vector<std::string> cells{"y", "w", "x"};
  // The repeated "x" changes nothing, since only membership counts.
  const std::vector<std::string> group{"x", "y", "x"};
  EXPECT_EQ(partition_indicator(group, code_cells(cells)), (std::vector<double>{1.0, 0.0, 1.0}));
  EXPECT_EQ(partition_indicator({}, code_cells(cells)), (std::vector<double>{0.0, 0.0, 0.0}));
  const std::vector<std::string> mixed{"b", "a", "ab", "B", "a", "\xc3\xa9", "b"};
  // The order is by bytes: "B" (0x42) precedes "a" (0x61), and the two-byte character starting
  // with 0xC3 comes last.
  EXPECT_EQ(sorted_unique_strings(mixed), (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  // The prior 0.5 counts as 10 extra samples: (3 + 10 * 0.5) / (4 + 10) = 8 / 14.
  EXPECT_NEAR(smoothed_category_mean(3.0, 4.0, 10.0, 0.5), 8.0 / 14.0, 1e-15);
  // With no weight and no smoothing the quotient would be 0 / 0, so the prior is returned.
  EXPECT_EQ(smoothed_category_mean(0.0, 0.0, 0.0, 0.5), 0.5);
}
