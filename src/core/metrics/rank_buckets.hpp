#pragma once
// Rank buckets of a cross-section of values, and the hit rates of predicted
// against observed buckets. Bucket 0 holds the lowest values.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace venlora::core::metrics {

struct RankBucketPair {
  std::uint64_t observed_rank_bucket = 0;
  std::uint64_t predicted_rank_bucket = 0;
};

struct RankHitRates {
  std::uint64_t asset_count = 0;
  double exact_bucket_rate = 0.0;
  double within_one_bucket_rate = 0.0;
  std::uint64_t directional_extreme_count = 0;
  double directional_extreme_rate = 0.0;
};

// An unsigned key that orders like the IEEE total order: negative numbers
// reversed below the positive ones, so -0.0 sorts before +0.0.
inline std::uint64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// One bucket per value, in value order: the value of rank r (ascending under
// the IEEE total order, equal values by position) gets
// min(bucket_count - 1, floor(r * bucket_count / n)). Ties are not merged.
CoreResult<std::vector<std::uint64_t>> rank_buckets(std::span<const double> values, std::uint64_t bucket_count);

CoreResult<RankHitRates> rank_hit_rates(std::span<const RankBucketPair> pairs, std::uint64_t bucket_count);

}  // namespace venlora::core::metrics
