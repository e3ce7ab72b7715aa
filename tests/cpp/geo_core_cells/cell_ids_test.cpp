#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geo_core/cells/cell_ids.hpp"
#include "geo_core/cells/coordinate_checks.hpp"

namespace cg = venlora::geo_core::cells;

namespace {

template <class R>
std::string error_text(const R& r) {
  if (r.has_value()) {
    ADD_FAILURE() << "expected an error";
    return {};
  }
  return r.error().message();
}

constexpr char kH3Digits[] = "invalid input: H3 IDs must be decimal or hexadecimal integer strings";
constexpr char kS2Digits[] = "invalid input: S2 IDs must be decimal or 0x-prefixed integer strings";

struct IdCase {
  std::string text;
  bool s2;
  std::uint64_t value;  // when error is empty
  std::string error;
};

TEST(CellIds, RadixRulesTrimmingAndBounds) {
  const std::vector<IdCase> cases = {
      {"  abc123\t", false, 0xabc123, ""},
      {"\u00a0\u3000123\u2028", false, 123, ""},  // non-ASCII white space is trimmed too
      {"123", false, 123, ""},
      {"0X1F", false, 31, ""},
      {"0X1F", true, 31, ""},
      {"0x1f", true, 31, ""},
      {"+12", false, 0x12, ""},  // the sign is no decimal digit, so the text is hexadecimal
      {"+12", true, 12, ""},
      {"ff", false, 255, ""},
      {"ff", true, 0, kS2Digits},
      {"12g", false, 0, kH3Digits},
      {"+", false, 0, kH3Digits},
      {"+", true, 0, kS2Digits},
      {"++1", false, 0, kH3Digits},
      {"-0", false, 0, "invalid input: H3 IDs must be non-negative"},
      {"-0", true, 0, "invalid input: S2 IDs must be non-negative"},
      {"0x", false, 0, kH3Digits},
      {"0x", true, 0, kS2Digits},
      {"0x-5", false, 0, kH3Digits},
      {"0x+5", true, 5, ""},
      {"18446744073709551615", false, UINT64_MAX, ""},
      {"18446744073709551615", true, UINT64_MAX, ""},
      {"18446744073709551616", false, 0, kH3Digits},
      {"18446744073709551616", true, 0, kS2Digits},
      {"0xffffffffffffffff", false, UINT64_MAX, ""},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX, ""},
      {"0x11111111111111111", false, 0, kH3Digits},
      {"0x00000000000000000000000001", true, 1, ""},
      {"000000000000000000001", false, 1, ""},
      {"000000000000000000001", true, 1, ""},
      {"1 2", false, 0, kH3Digits},
      {"   ", false, 0, "invalid input: H3 IDs must not be empty"},
      {"", true, 0, "invalid input: S2 IDs must not be empty"},
      {"8928308280fffff", false, 0x8928308280fffffULL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.s2 ? "s2 " : "h3 ") + c.text);
    auto r = c.s2 ? cg::parse_s2_id(c.text) : cg::parse_h3_id(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.value);
    } else {
      EXPECT_EQ(error_text(r), c.error);
    }
  }
}

TEST(CellIds, ResolutionAndLevelBounds) {
  EXPECT_EQ(cg::check_h3_resolution(15, "res").value(), 15);
  EXPECT_EQ(cg::check_h3_resolution(0, "res").value(), 0);
  EXPECT_EQ(error_text(cg::check_h3_resolution(16, "res")), "invalid input: res must be between 0 and 15");
  EXPECT_EQ(error_text(cg::check_h3_resolution(-1, "res")), "invalid input: res must be between 0 and 15");
  EXPECT_EQ(error_text(cg::check_h3_resolution(INT64_MIN, "resolution")),
            "invalid input: resolution must be between 0 and 15");
  EXPECT_EQ(cg::check_s2_level(30, "level").value(), 30);
  EXPECT_EQ(error_text(cg::check_s2_level(31, "lvl")), "invalid input: lvl must be between 0 and 30");
}

TEST(CellIds, ParentChecksAndScaffoldIds) {
  const std::vector<std::uint8_t> ok{5, 7}, bad{5, 9}, none;
  EXPECT_TRUE(cg::check_parent_levels(9, ok, false).has_value());
  EXPECT_TRUE(cg::check_parent_levels(200, ok, false).has_value());
  EXPECT_TRUE(cg::check_parent_levels(0, none, true).has_value());
  EXPECT_EQ(error_text(cg::check_parent_levels(9, bad, false)),
            "invalid input: parent_resolutions must be less than resolution");
  EXPECT_EQ(error_text(cg::check_parent_levels(9, bad, true)), "invalid input: parent_levels must be less than level");

  const std::uint64_t cell = 0x8928308280fffffULL;
  // The digits below the parent resolution go, down to the unused ones.
  EXPECT_EQ(cg::scaffold_parent_id(cell, 9, 5).value(), (cell >> 30) | (5ULL << 56) | (1ULL << 63));
  EXPECT_EQ(cg::scaffold_parent_id(cell, 9, 7).value(), (cell >> 24) | (7ULL << 56) | (1ULL << 63));
  // A sibling (another digit 9) shares both.
  const std::uint64_t sibling = cell ^ (1ULL << 18);
  EXPECT_EQ(cg::scaffold_parent_id(sibling, 9, 5).value(), cg::scaffold_parent_id(cell, 9, 5).value());
  EXPECT_EQ(cg::scaffold_parent_id(sibling, 9, 8).value(), cg::scaffold_parent_id(cell, 9, 8).value());
  // Any 8-bit resolutions: beyond resolution 15 no digits are left to drop.
  EXPECT_EQ(cg::scaffold_parent_id(UINT64_MAX, 200, 0).value(), (UINT64_MAX >> 45) | (1ULL << 63));
  EXPECT_EQ(cg::scaffold_parent_id(cell, 200, 100).value(), cell | (100ULL << 56) | (1ULL << 63));
  EXPECT_EQ(error_text(cg::scaffold_parent_id(cell, 9, 9)),
            "invalid input: parent_resolutions must be less than resolution");
}

TEST(CoordinateChecks, FiniteValuesAndRowCounts) {
  EXPECT_EQ(cg::check_finite_coordinate(1.5, "lat").value(), 1.5);
  for (double bad : std::vector<double>{INFINITY, -INFINITY, NAN})
    EXPECT_EQ(error_text(cg::check_finite_coordinate(bad, "lat")), "invalid input: lat must be a finite coordinate");
  EXPECT_TRUE(cg::check_feature_row_count("weights", 4, 4).has_value());
  EXPECT_EQ(error_text(cg::check_feature_row_count("weights", 3, 4)),
            "invalid input: coordinate feature 'weights' has 3 rows, expected 4");
}

}  // namespace
