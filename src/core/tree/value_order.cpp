#include "core/tree/value_order.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <utility>

#include "core/tree/candidates/scratch.hpp"
#include "support/parallel.hpp"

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

static_assert(kSortDigitBits == kBits);
constexpr unsigned kLeadingShift = 64 - 3 * kBits;

// Stable counting passes on one thread, one per digit of the leading bits
// (two or three). A digit's counts do not depend on the order of the
// entries, so one pass counts all digits. Chunked parallel passes were slower
// even alone: each chunk scatters a few entries into every bucket, so every
// write misses, and the candidate searches that sort run several lists side
// by side anyway.
template <unsigned Passes, class T>
void radix_passes_of(T*& from, T*& to, std::size_t n) {
  constexpr unsigned lowest = 64 - Passes * kBits;
  std::array<std::array<std::size_t, kBuckets>, Passes> counts{};
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned d = 0; d < Passes; ++d) ++counts[d][digit_of(from[i], lowest + d * kBits)];
  for (unsigned d = 0; d < Passes; ++d) {
    const unsigned shift = lowest + d * kBits;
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

template <class T>
void radix_passes(T*& from, T*& to, std::size_t n, unsigned leading_bits = kSortedLeadingBits) {
  if (leading_bits == kShortSortedLeadingBits)
    radix_passes_of<2>(from, to, n);
  else
    radix_passes_of<3>(from, to, n);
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

void sort_by_leading_bits(std::span<std::uint64_t> words, unsigned leading_bits) {
  static_assert(kSortedLeadingBits == 64 - kLeadingShift);
  const std::size_t n = words.size();
  const unsigned shift = 64 - leading_bits;
  if (n < 256) {
    std::stable_sort(words.begin(), words.end(),
                     [shift](std::uint64_t a, std::uint64_t b) { return (a >> shift) < (b >> shift); });
    return;
  }
  ScratchArray<std::uint64_t> scratch(n);
  std::uint64_t* from = words.data();
  std::uint64_t* to = scratch.data();
  radix_passes(from, to, n, leading_bits);
  if (from != words.data()) std::copy(from, from + n, words.data());
}

void sort_by_leading_bits(ScratchArray<std::uint64_t>& words, unsigned leading_bits) {
  const std::size_t n = words.size();
  if (n < 256) {
    sort_by_leading_bits(std::span<std::uint64_t>(words), leading_bits);
    return;
  }
  ScratchArray<std::uint64_t> scratch(n);
  std::uint64_t* from = words.data();
  std::uint64_t* to = scratch.data();
  radix_passes(from, to, n, leading_bits);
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

namespace {

// Below this many words, or on one thread, one sort of the whole array is as
// fast: the split is one more pass.
constexpr std::size_t kStretchSortWords = 65536;
constexpr unsigned kTopShift = 48;
constexpr std::size_t kTopBuckets = std::size_t{1} << (64 - kTopShift);
constexpr std::size_t kSplitChunk = 16384;
constexpr std::size_t kStretchSample = 4096;

// Sorts the stretch [lo, hi) of `in` into the same stretch of `out`; both
// arrays' stretches are scratch to the passes.
void sort_stretch(std::uint64_t* in, std::uint64_t* out, std::size_t lo, std::size_t hi, unsigned leading_bits) {
  const std::size_t n = hi - lo;
  if (n < 256) {
    // The whole-array sort's short form, which needs no scratch.
    std::copy(in + lo, in + hi, out + lo);
    sort_by_leading_bits(std::span<std::uint64_t>(out + lo, n), leading_bits);
    return;
  }
  std::uint64_t* from = in + lo;
  std::uint64_t* to = out + lo;
  radix_passes(from, to, n, leading_bits);
  if (from != out + lo) std::copy(from, from + n, out + lo);
}

}  // namespace

void sort_by_leading_bits(ScratchArray<std::uint64_t>& words, bool in_parallel,
                          FunctionRef<void(std::size_t, std::size_t)> finished, unsigned leading_bits) {
  const std::size_t n = words.size();
  if (n < kStretchSortWords || !in_parallel || n > std::numeric_limits<std::uint32_t>::max()) {
    sort_by_leading_bits(words, leading_bits);
    if (n > 0) finished(0, n);
    return;
  }
  // Stretches of whole buckets of the leading 16 bits, each about `target`
  // words as an even sample of the words shows (counting every word would
  // be a pass on one thread ahead of the parallel ones); one bucket larger
  // than that is a stretch alone (sorted as large). The stretches' true
  // sizes come from the counts below, and any sizes are sound: only the
  // balance between the tasks depends on the sample.
  const std::size_t step = std::max<std::size_t>(1, n / kStretchSample);
  auto top = std::make_unique<std::uint32_t[]>(kTopBuckets);
  for (std::size_t i = 0; i < n; i += step) ++top[words[i] >> kTopShift];
  const std::size_t target = std::max<std::size_t>(1, std::clamp<std::size_t>(n / 16, 4096, 16384) / step);
  auto stretch_of = std::make_unique_for_overwrite<std::uint32_t[]>(kTopBuckets);
  std::size_t stretches = 1, filled = 0;
  for (std::size_t b = 0; b < kTopBuckets; ++b) {
    if (filled >= target) {
      ++stretches;
      filled = 0;
    }
    stretch_of[b] = static_cast<std::uint32_t>(stretches - 1);
    filled += top[b];
  }
  std::vector<std::size_t> starts(stretches + 1, n);
  // The split is stable: chunks in order, each in order.
  ScratchArray<std::uint64_t> spare(n);
  std::uint64_t* w = words.data();
  std::uint64_t* t = spare.data();
  const std::size_t chunks = std::min<std::size_t>((n + kSplitChunk - 1) / kSplitChunk, 64);
  const std::size_t per_chunk = (n + chunks - 1) / chunks;
  std::vector<std::size_t> at(chunks * stretches, 0);
  auto count_chunk = [&](std::size_t c) {
    std::size_t* counts = at.data() + c * stretches;
    const std::size_t hi = std::min(n, (c + 1) * per_chunk);
    for (std::size_t i = c * per_chunk; i < hi; ++i) ++counts[stretch_of[w[i] >> kTopShift]];
  };
  parallel::parallel_for(0, chunks, count_chunk);
  std::size_t offset = 0;
  for (std::size_t s = 0; s < stretches; ++s) {
    starts[s] = offset;
    for (std::size_t c = 0; c < chunks; ++c) {
      std::size_t& slot = at[c * stretches + s];
      const std::size_t here = slot;
      slot = offset;
      offset += here;
    }
  }
  auto split_chunk = [&](std::size_t c) {
    std::size_t* next = at.data() + c * stretches;
    const std::size_t hi = std::min(n, (c + 1) * per_chunk);
    for (std::size_t i = c * per_chunk; i < hi; ++i) t[next[stretch_of[w[i] >> kTopShift]]++] = w[i];
  };
  parallel::parallel_for(0, chunks, split_chunk);
  // The split words are in the spare array: each stretch is sorted from there
  // back into `words`.
  auto sort_one = [&](std::size_t s) {
    const std::size_t lo = starts[s], hi = starts[s + 1];
    if (lo == hi) return;
    sort_stretch(t, w, lo, hi, leading_bits);
    finished(lo, hi);
  };
  parallel::parallel_for(0, stretches, sort_one);
}

}  // namespace venlora::core
