#include "core/tree/value_order.hpp"

#include <algorithm>
#include <array>

namespace venlora::core {

namespace {

constexpr unsigned kBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kBits;

struct KeyRow {
  std::uint64_t key;
  std::uint64_t row;
};

// One stable counting pass on the digit at `shift` of key or row.
template <bool kOnRow>
void radix_pass(std::vector<KeyRow>& from, std::vector<KeyRow>& to, unsigned shift) {
  std::array<std::size_t, kBuckets> counts{};
  auto digit = [shift](const KeyRow& e) { return ((kOnRow ? e.row : e.key) >> shift) & (kBuckets - 1); };
  for (const KeyRow& e : from) ++counts[digit(e)];
  if (counts[digit(from.front())] == from.size()) return;  // every entry shares this digit
  std::size_t offset = 0;
  for (auto& c : counts) {
    const std::size_t k = c;
    c = offset;
    offset += k;
  }
  for (const KeyRow& e : from) to[counts[digit(e)]++] = e;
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
