#include "core/metrics/rank_buckets.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace venlora::core::metrics {

namespace {

struct Keyed {
  std::uint64_t key;
  std::uint64_t position;
};

constexpr unsigned kDigitBits = 11;
constexpr std::size_t kDigitCount = (64 + kDigitBits - 1) / kDigitBits;
constexpr std::size_t kRadix = std::size_t{1} << kDigitBits;
// Below this a comparison sort is quicker than the radix passes' counters.
constexpr std::size_t kRadixMinimum = 512;

// Stable least-significant-digit radix sort by key. Entries start in position
// order, so equal keys stay by ascending position; a digit that every key
// shares is skipped.
void radix_sort(std::vector<Keyed>& items) {
  const std::size_t n = items.size();
  std::vector<std::array<std::uint32_t, kRadix>> counts(kDigitCount);
  for (auto& c : counts) c.fill(0);
  for (const Keyed& e : items)
    for (std::size_t d = 0; d < kDigitCount; ++d) ++counts[d][(e.key >> (d * kDigitBits)) & (kRadix - 1)];
  std::vector<Keyed> scratch(n);
  for (std::size_t d = 0; d < kDigitCount; ++d) {
    auto& c = counts[d];
    const std::uint64_t first_digit = (items[0].key >> (d * kDigitBits)) & (kRadix - 1);
    if (c[first_digit] == n) continue;
    std::uint64_t offset = 0;
    std::array<std::uint64_t, kRadix> start;
    for (std::size_t b = 0; b < kRadix; ++b) {
      start[b] = offset;
      offset += c[b];
    }
    for (const Keyed& e : items) scratch[start[(e.key >> (d * kDigitBits)) & (kRadix - 1)]++] = e;
    items.swap(scratch);
  }
}

}  // namespace

CoreResult<std::vector<std::uint64_t>> rank_buckets(std::span<const double> values, std::uint64_t bucket_count) {
  if (bucket_count == 0) return invalid_input("bucket_count must be positive");
  for (double v : values)
    if (!std::isfinite(v)) return invalid_input("rank bucket values must be finite");
  const std::size_t n = values.size();
  std::vector<std::uint64_t> buckets(n);
  if (n == 0) return buckets;

  std::vector<Keyed> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = {total_order_key(values[i]), i};
  // The 32-bit counters of the radix passes bound its input.
  if (n < kRadixMinimum || n > UINT32_MAX)
    std::sort(order.begin(), order.end(),
              [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.position < b.position; });
  else
    radix_sort(order);

  // floor(r * B / n) without forming r * B, which wraps for large B: keep
  // r * B = quotient * n + remainder and add B = q * n + m at every rank.
  const std::uint64_t n64 = n;
  const std::uint64_t q = bucket_count / n64;
  const std::uint64_t m = bucket_count % n64;
  const std::uint64_t last = bucket_count - 1;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (std::size_t r = 0; r < n; ++r) {
    buckets[order[r].position] = std::min(last, quotient);
    quotient += q;
    remainder += m;  // both below n, so no wrap
    if (remainder >= n64) {
      remainder -= n64;
      ++quotient;
    }
  }
  return buckets;
}

CoreResult<RankHitRates> rank_hit_rates(std::span<const RankBucketPair> pairs, std::uint64_t bucket_count) {
  if (bucket_count == 0) return invalid_input("bucket_count must be positive");
  RankHitRates out;
  if (pairs.empty()) return out;
  std::uint64_t exact = 0, within_one = 0, extremes = 0, extreme_hits = 0;
  const std::uint64_t last = bucket_count - 1;
  for (const RankBucketPair& p : pairs) {
    const std::uint64_t o = p.observed_rank_bucket, d = p.predicted_rank_bucket;
    if (o >= bucket_count || d >= bucket_count)
      return invalid_input("observed and predicted buckets must be inside bucket_count");
    const bool hit = o == d;
    exact += hit;
    within_one += (o > d ? o - d : d - o) <= 1;
    const bool extreme = d == 0 || d == last;
    extremes += extreme;
    extreme_hits += extreme && hit;
  }
  const auto count = static_cast<double>(pairs.size());
  out.asset_count = pairs.size();
  out.exact_bucket_rate = static_cast<double>(exact) / count;
  out.within_one_bucket_rate = static_cast<double>(within_one) / count;
  out.directional_extreme_count = extremes;
  out.directional_extreme_rate =
      extremes == 0 ? 0.0 : static_cast<double>(extreme_hits) / static_cast<double>(extremes);
  return out;
}

}  // namespace venlora::core::metrics
