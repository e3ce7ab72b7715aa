#include "core/tree/value_order.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/tree/candidates/scratch.hpp"

namespace venlora::core {

namespace {

constexpr unsigned kBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kBits;

struct KeyRow {
  std::uint64_t key;
  std::uint64_t row;
};

std::uint64_t key_of(const KeyRow& e) { return e.key; }
std::uint64_t key_of(std::uint64_t w) { return w; }

template <class T>
std::size_t digit_of(const T& e, unsigned shift) {
  return (key_of(e) >> shift) & (kBuckets - 1);
}

constexpr unsigned kLeadingShift = 64 - 3 * kBits;

// Three stable counting passes on one thread. A digit's counts do not depend
// on the order of the entries, so one pass counts all three digits. Chunked
// parallel passes were slower even alone: each chunk scatters a few entries
// into every bucket, so every write misses, and the candidate searches that
// sort run several lists side by side anyway.
template <class T>
void radix_passes(T*& from, T*& to, std::size_t n) {
  std::array<std::array<std::size_t, kBuckets>, 3> counts{};
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned d = 0; d < 3; ++d) ++counts[d][digit_of(from[i], kLeadingShift + d * kBits)];
  for (unsigned d = 0; d < 3; ++d) {
    const unsigned shift = kLeadingShift + d * kBits;
    auto& c = counts[d];
    if (c[digit_of(from[0], shift)] == n) continue;  // every entry shares this digit
    std::size_t offset = 0;
    for (auto& k : c) {
      const std::size_t here = k;
      k = offset;
      offset += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[digit_of(from[i], shift)]++] = from[i];
    std::swap(from, to);
  }
}

bool key_row_less(const KeyRow& x, const KeyRow& y) { return x.key < y.key || (x.key == y.key && x.row < y.row); }

// Sorts each run of entries sharing the leading bits by (key, row).
void finish_runs(std::vector<KeyRow>& a) {
  const std::size_t n = a.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint64_t lead = a[i].key >> kLeadingShift;
    std::size_t j = i + 1;
    while (j < n && (a[j].key >> kLeadingShift) == lead) ++j;
    if (j - i > 1 && !std::is_sorted(a.begin() + i, a.begin() + j, key_row_less)) {
      if (j - i <= 16) {
        for (std::size_t k = i + 1; k < j; ++k) {
          const KeyRow e = a[k];
          std::size_t m = k;
          for (; m > i && key_row_less(e, a[m - 1]); --m) a[m] = a[m - 1];
          a[m] = e;
        }
      } else {
        std::sort(a.begin() + i, a.begin() + j, key_row_less);
      }
    }
    i = j;
  }
}

}  // namespace

void sort_by_leading_bits(std::span<std::uint64_t> words) {
  static_assert(kSortedLeadingBits == 64 - kLeadingShift);
  const std::size_t n = words.size();
  if (n < 256) {
    std::stable_sort(words.begin(), words.end(),
                     [](std::uint64_t a, std::uint64_t b) { return (a >> kLeadingShift) < (b >> kLeadingShift); });
    return;
  }
  ScratchArray<std::uint64_t> scratch(n);
  std::uint64_t* from = words.data();
  std::uint64_t* to = scratch.data();
  radix_passes(from, to, n);
  if (from != words.data()) std::copy(from, from + n, words.data());
}

void sort_by_leading_bits(ScratchArray<std::uint64_t>& words) {
  const std::size_t n = words.size();
  if (n < 256) {
    sort_by_leading_bits(std::span<std::uint64_t>(words));
    return;
  }
  ScratchArray<std::uint64_t> scratch(n);
  std::uint64_t* from = words.data();
  std::uint64_t* to = scratch.data();
  radix_passes(from, to, n);
  if (from != words.data()) std::swap(words, scratch);
}

void sort_value_rows(std::vector<ValueRow>& list) {
  const std::size_t n = list.size();
  if (n < 512) {
    std::sort(list.begin(), list.end(),
              [](const ValueRow& a, const ValueRow& b) { return value_row_less(a.value, a.row, b.value, b.row); });
    return;
  }
  std::vector<KeyRow> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = {total_order_key(list[i].value), list[i].row};
  KeyRow* from = a.data();
  KeyRow* to = b.data();
  // Three stable passes order the keys' leading 33 bits; entries that agree on
  // those (equal values, or values a few units in the last place apart) are
  // then finished by comparison. Distinct doubles of real data rarely share
  // 33 leading bits, so the finishing is mostly a check.
  radix_passes(from, to, n);
  if (from != a.data()) a.swap(b);
  finish_runs(a);
  for (std::size_t i = 0; i < n; ++i) list[i] = {total_order_value(a[i].key), a[i].row};
}

}  // namespace venlora::core
