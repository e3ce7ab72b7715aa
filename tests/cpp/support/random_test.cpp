/*
 * Checks two seeded generators, draw by draw, against their formulas or published outputs.
 * draw_uniform_rows advances a state owned by the caller, so later calls continue the same stream;
 * SplitMix64 keeps its state inside.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/random.hpp"

using venlora::draw_uniform_rows;

TEST(UniformRows, HandComputedDrawsAndContinuation) {
  std::uint64_t state = 7;
  const auto rows = draw_uniform_rows(2, 3, state, 0.5);
  ASSERT_EQ(rows.size(), 2u);
  // The state advances before each draw.
  std::uint64_t s = 7;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    for (double v : row) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      // The top 53 bits divided by 2^53 give an exact u from 0 up to but not including 1. Scaling
      // then gives -0.5 to 0.5 with the upper end left out, hence the strict comparison below.
      const double u = static_cast<double>(s >> 11) / 9007199254740992.0;
      EXPECT_EQ(v, (2.0 * u - 1.0) * 0.5);
      EXPECT_GE(v, -0.5);
      EXPECT_LT(v, 0.5);
    }
  }
  EXPECT_EQ(state, s);

  // R1 rows then R2 rows from the continued state equal R1 + R2 rows at once.
  std::uint64_t a = 42, b = 42;
  // 3 rows and then 2 rows of 4 take 12 + 8 draws, the same 20 as 5 rows at once.
  auto first = draw_uniform_rows(3, 4, a, 1.0);
  const auto second = draw_uniform_rows(2, 4, a, 1.0);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, draw_uniform_rows(5, 4, b, 1.0));
  EXPECT_EQ(a, b);
}

TEST(UniformRows, EmptyShapesLeaveTheStateAlone) {
  std::uint64_t state = 99;
  EXPECT_TRUE(draw_uniform_rows(0, 5, state, 1.0).empty());
  // Rows without columns give an empty result, not five empty rows.
  EXPECT_TRUE(draw_uniform_rows(5, 0, state, 1.0).empty());
  EXPECT_EQ(state, 99u);
}

TEST(SplitMix64, PublishedSequenceAndItsOutputFunction) {
  venlora::SplitMix64 rng(0);
  EXPECT_EQ(rng.next_u64(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(rng.next_u64(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(rng.next_u64(), 0x06C45D188009454Full);
  // A step adds the golden-ratio increment and applies the output function.
  for (std::uint64_t seed : {0ull, 1ull, 0x9E3779B97F4A7C15ull, ~0ull})
    EXPECT_EQ(venlora::SplitMix64(seed).next_u64(), venlora::splitmix64_finalize(seed + 0x9E3779B97F4A7C15ull));
  // The output function maps 0 to 0, so seed 0 gives a non-zero first value only because the
  // increment is added beforehand.
  EXPECT_EQ(venlora::splitmix64_finalize(0), 0u);
}
