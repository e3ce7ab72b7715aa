/*
 * Tests the assignment of values to rank buckets and the hit rates computed from observed and
 * predicted buckets. A value of rank r among n goes to bucket floor(r * B / n), and the worked
 * cases, the overflow cases and a reference sort check that rule from different sides. The random
 * test compares rank_buckets with reference_buckets, which must share its tie order exactly. The
 * hit-rate tests then cover the counts, the zero denominators and the refusals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "result_text.hpp"
#include "core/metrics/rank_buckets.hpp"

using namespace venlora::core;
using namespace venlora::core::metrics;

namespace {

using venlora::testing::kNaN;
using venlora::testing::kInf;
using Buckets = std::vector<std::uint64_t>;

using venlora::testing::error_or_ok;

// Rank by a plain comparison sort: value, -0 below +0, then position.
Buckets reference_buckets(const std::vector<double>& v, std::uint64_t b) {
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    // The two value tests both fail for -0 against +0, so the sign bit has to decide. The position
    // makes the order total, which is why the unstable std::sort gives one definite answer.
    if (v[i] < v[j]) return true;
    if (v[j] < v[i]) return false;
    if (std::signbit(v[i]) != std::signbit(v[j])) return std::signbit(v[i]);
    return i < j;
  });
  Buckets out(v.size());
  // Ranks are scattered back to input positions. For 3, 1, 2 and five buckets the order is 1, 2,
  // 0, the ranks give 0, 5 / 3 = 1 and 10 / 3 = 3, and the output is 3, 0, 1. The product stays
  // small for the sizes used here; this is no reference for huge bucket counts.
  for (std::size_t r = 0; r < order.size(); ++r) out[order[r]] = std::min<std::uint64_t>(b - 1, r * b / v.size());
  return out;
}

}  // namespace

// With more buckets than values some buckets stay empty: 1, 2 in five buckets gives 0 and 5 / 2 =
// 2. Eleven values in three buckets split 4, 4, 3 from the bottom.
TEST(RankBuckets, WorkedCases) {
  struct Case {
    std::vector<double> values;
    std::uint64_t bucket_count;
    Buckets expected;
  };
  const std::vector<Case> cases = {
      {{3.0, 1.0, 2.0}, 3, {2, 0, 1}},
      {{3.0, 1.0, 2.0}, 5, {3, 0, 1}},
      {{5.0, 5.0, 5.0, 5.0}, 2, {0, 0, 1, 1}},  // ties split by position
      {{0.0, -0.0}, 2, {1, 0}},                 // -0 ranks below +0
      {{1.0, 2.0}, 5, {0, 2}},
      {{7.5}, 4, {0}},
      {{4.0, -1.0, 9.0, 2.0}, 1, {0, 0, 0, 0}},
      {{}, 3, {}},
      // Largest values of a long input in the top bucket, bucket sizes differ by at most one.
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}, 3, {2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto r = rank_buckets(c.values, c.bucket_count);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
  }
}

// The bucket count is checked before the values, so a NaN with a count of 0 reports the count. A
// single infinite value is refused even with one bucket, where its rank could not matter.
TEST(RankBuckets, RefusalsInCheckOrder) {
  struct Case {
    std::vector<double> values;
    std::uint64_t bucket_count;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, 0, "invalid input: bucket_count must be positive"},
      {{kNaN, 1.0}, 0, "invalid input: bucket_count must be positive"},
      {{1.0, 2.0, kNaN}, 3, "invalid input: rank bucket values must be finite"},
      {{1.0, -kInf}, 3, "invalid input: rank bucket values must be finite"},
      {{kInf}, 1, "invalid input: rank bucket values must be finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_or_ok(rank_buckets(c.values, c.bucket_count)), c.message);
}

TEST(RankBuckets, HugeBucketCountsDoNotWrap) {
  // r * B overflows 64 bits here; the buckets are the exact floor(r * B / n).
  const std::uint64_t half = std::uint64_t{1} << 63;
  // Rank 2 times 2^63 is 2^64, which wraps to 0 in 64 bits and would put the largest value in
  // bucket 0.
  EXPECT_EQ(rank_buckets(std::vector<double>{1.0, 2.0, 3.0}, half).value(),
            (Buckets{0, 3074457345618258602ull, 6148914691236517205ull}));
  EXPECT_EQ(rank_buckets(std::vector<double>{3.0, 1.0}, UINT64_MAX).value(), (Buckets{9223372036854775807ull, 0}));
  // n >= B keeps the top value in the last bucket.
  EXPECT_EQ(rank_buckets(std::vector<double>{2.0, 1.0, 3.0}, 3).value(), (Buckets{1, 0, 2}));
}

TEST(RankBuckets, MatchesComparisonSortOnRandomInputsWithTies) {
  // The seed is fixed, but the distributions may yield different numbers under another standard
  // library. That is harmless, as the expected buckets are computed from the same values.
  std::mt19937_64 rng(17);
  // Sizes on both sides of the switch from comparison to radix sorting.
  for (std::size_t n : {1u, 2u, 9u, 100u, 511u, 512u, 513u, 4000u, 10000u}) {
    for (std::uint64_t b : {1ull, 2ull, 5ull, 10ull, 97ull, 20000ull}) {
      std::uniform_int_distribution<int> few(-6, 6);
      std::normal_distribution<double> wide(0.0, 1e3);
      std::vector<double> v(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Many exact ties, signed zeros, and spread values of every magnitude.
        switch (i % 4) {
          case 0: v[i] = few(rng) * 0.25; break;
          case 1: v[i] = (rng() & 1) ? 0.0 : -0.0; break;
          case 2: v[i] = wide(rng); break;
          // The exponent runs from -600 to 600 in steps of 100, which spreads the magnitudes
          // widely while the values stay finite.
          default: v[i] = std::ldexp(wide(rng), few(rng) * 100); break;
        }
      }
      // The kinds of value were laid down in a cycle of four; shuffling removes that pattern from
      // the positions that break ties.
      std::shuffle(v.begin(), v.end(), rng);
      auto r = rank_buckets(v, b);
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, reference_buckets(v, b)) << "n=" << n << " b=" << b;
    }
  }
}

TEST(RankHitRates, CountsAndRates) {
  // Pairs are observed, then predicted. Two of four match and {1, 2} is one off, hence 0.5 and
  // 0.75. Extremes are judged by the prediction: 0, 4 and 0 make three, of which two are exact
  // hits.
  auto r = rank_hit_rates(std::vector<RankBucketPair>{{0, 0}, {1, 2}, {4, 4}, {3, 0}}, 5).value();
  EXPECT_EQ(r.asset_count, 4u);
  EXPECT_EQ(r.exact_bucket_rate, 0.5);
  EXPECT_EQ(r.within_one_bucket_rate, 0.75);
  EXPECT_EQ(r.directional_extreme_count, 3u);
  EXPECT_EQ(r.directional_extreme_rate, 2.0 / 3.0);

  // With one or two buckets every prediction is an extreme.
  for (std::uint64_t b : {1ull, 2ull}) {
    // With one bucket the three pairs are all {0, 0} and hit; with two, {1, 0} and {0, 1} miss,
    // leaving one hit in three.
    std::vector<RankBucketPair> pairs{{0, 0}, {b - 1, 0}, {0, b - 1}};
    auto e = rank_hit_rates(pairs, b).value();
    EXPECT_EQ(e.directional_extreme_count, 3u);
    EXPECT_EQ(e.directional_extreme_rate, b == 1 ? 1.0 : 1.0 / 3.0);
  }

  auto empty = rank_hit_rates({}, 5).value();
  EXPECT_EQ(empty.asset_count, 0u);
  EXPECT_EQ(empty.exact_bucket_rate, 0.0);
  EXPECT_EQ(empty.directional_extreme_rate, 0.0);
  // No extremes at all: the extreme rate is 0, not NaN.
  auto middle = rank_hit_rates(std::vector<RankBucketPair>{{2, 2}, {1, 2}}, 5).value();
  EXPECT_EQ(middle.directional_extreme_count, 0u);
  EXPECT_EQ(middle.directional_extreme_rate, 0.0);
  EXPECT_EQ(middle.within_one_bucket_rate, 1.0);
}

TEST(RankHitRates, Refusals) {
  // An empty pair list does not excuse a bucket count of 0.
  EXPECT_EQ(rank_hit_rates({}, 0).error().message(), "invalid input: bucket_count must be positive");
  const std::string outside = "invalid input: observed and predicted buckets must be inside bucket_count";
  // A bucket equal to the count is already outside. This case breaks the observed side, the next
  // one the predicted side.
  EXPECT_EQ(rank_hit_rates(std::vector<RankBucketPair>{{0, 0}, {4, 4}, {5, 0}}, 5).error().message(), outside);
  EXPECT_EQ(rank_hit_rates(std::vector<RankBucketPair>{{0, 5}}, 5).error().message(), outside);
}
