#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accelerator/backend.hpp"
#include "support/linalg/gauss_jordan.hpp"
#include "support/text.hpp"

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

TEST(PlainShortest, PositionalDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1.0, "1"},          {0.25, "0.25"},        {1e-7, "0.0000001"}, {-2.5, "-2.5"},
                        {1e16, "10000000000000000"}, {123.456, "123.456"}, {0.1 + 0.2, "0.30000000000000004"},
                        {0.5, "0.5"}};
  for (const auto& c : cases) EXPECT_EQ(venlora::text::format_plain_shortest(c.value), c.text) << c.value;
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(venlora::text::format_plain_shortest(std::numeric_limits<double>::denorm_min()),
            "0." + std::string(323, '0') + "5");
}

TEST(CpuBackendSelection, RequestsAndSelectsTheCpu) {
  auto sel = venlora::accelerator::cpu_backend_selection();
  EXPECT_EQ(sel.requested, "cpu");
  EXPECT_EQ(sel.selected, "cpu");
  EXPECT_EQ(sel.available, std::vector<std::string>{"cpu"});
}
