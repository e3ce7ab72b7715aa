#include "core/tree/value_order.hpp"

#include <algorithm>
#include <array>

#include "support/parallel.hpp"

namespace venlora::core {

namespace {

constexpr unsigned kBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kBits;
// Lists from this length on are sorted by chunks in parallel; the chunk size
// is fixed, and the sorted order is unique anyway, so threads never matter.
constexpr std::size_t kParallelLength = 65536;
constexpr std::size_t kChunk = 16384;

struct KeyRow {
  std::uint64_t key;
  std::uint64_t row;
};

template <bool kOnRow>
std::size_t digit_of(const KeyRow& e, unsigned shift) {
  return ((kOnRow ? e.row : e.key) >> shift) & (kBuckets - 1);
}

// One stable counting pass on the digit at `shift` of key or row.
template <bool kOnRow>
void radix_pass(std::vector<KeyRow>& from, std::vector<KeyRow>& to, unsigned shift) {
  const std::size_t n = from.size();
  if (n < kParallelLength) {
    std::array<std::size_t, kBuckets> counts{};
    for (const KeyRow& e : from) ++counts[digit_of<kOnRow>(e, shift)];
    if (counts[digit_of<kOnRow>(from.front(), shift)] == n) return;  // every entry shares this digit
    std::size_t offset = 0;
    for (auto& c : counts) {
      const std::size_t k = c;
      c = offset;
      offset += k;
    }
    for (const KeyRow& e : from) to[counts[digit_of<kOnRow>(e, shift)]++] = e;
    from.swap(to);
    return;
  }
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::array<std::size_t, kBuckets>> counts(chunks);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    auto& local = counts[c];
    local.fill(0);
    const std::size_t hi = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < hi; ++i) ++local[digit_of<kOnRow>(from[i], shift)];
  });
  const std::size_t first = digit_of<kOnRow>(from.front(), shift);
  std::size_t same = 0;
  for (const auto& local : counts) same += local[first];
  if (same == n) return;
  // Bucket-major, chunk-minor offsets keep the pass stable.
  std::size_t offset = 0;
  for (std::size_t b = 0; b < kBuckets; ++b)
    for (auto& local : counts) {
      const std::size_t k = local[b];
      local[b] = offset;
      offset += k;
    }
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    auto& local = counts[c];
    const std::size_t hi = std::min(n, (c + 1) * kChunk);
    for (std::size_t i = c * kChunk; i < hi; ++i) to[local[digit_of<kOnRow>(from[i], shift)]++] = from[i];
  });
  from.swap(to);
}

}  // namespace

void sort_value_rows(std::vector<ValueRow>& list) {
  const std::size_t n = list.size();
  if (n < 512) {
    std::sort(list.begin(), list.end(),
              [](const ValueRow& a, const ValueRow& b) { return value_row_less(a.value, a.row, b.value, b.row); });
    return;
  }
  std::vector<KeyRow> a(n), b(n);
  std::uint64_t max_row = 0;
  bool rows_ascending = true;
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = {total_order_key(list[i].value), list[i].row};
    max_row = std::max(max_row, list[i].row);
    if (i > 0 && list[i].row < list[i - 1].row) rows_ascending = false;
  }
  // Least significant first: rows (unless already ascending), then the value
  // keys; each pass is stable, so equal values keep ascending rows.
  if (!rows_ascending)
    for (unsigned shift = 0; shift < 64 && (max_row >> shift) != 0; shift += kBits) radix_pass<true>(a, b, shift);
  for (unsigned shift = 0; shift < 64; shift += kBits) radix_pass<false>(a, b, shift);
  for (std::size_t i = 0; i < n; ++i) list[i] = {total_order_value(a[i].key), a[i].row};
}

}  // namespace venlora::core
