#pragma once
// The one order of values in tree induction: the IEEE-754 total order
// (negative NaN first, -inf ... -0 before +0 ... +inf, positive NaN last),
// ties broken by row, so that every sort of (value, row) pairs is total.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "support/function_ref.hpp"

namespace venlora::core {

template <class T>
class ScratchArray;

// An unsigned key that orders like the IEEE total order.
inline std::uint64_t total_order_key(double x) {
  const auto u = std::bit_cast<std::uint64_t>(x);
  return (u >> 63) ? ~u : (u | (std::uint64_t{1} << 63));
}
inline double total_order_value(std::uint64_t k) {
  return std::bit_cast<double>((k >> 63) ? (k & ~(std::uint64_t{1} << 63)) : ~k);
}

inline bool total_order_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Ascending by value in the total order, ties by row ascending.
inline bool value_row_less(double a, std::uint64_t ra, double b, std::uint64_t rb) {
  const std::uint64_t ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb || (ka == kb && ra < rb);
}

// One row's value in a list of a node's rows.
struct ValueRow {
  double value = 0.0;
  std::uint64_t row = 0;
};

// Sorts ascending under value_row_less. A radix sort on the keys' leading bits
// finished by comparison: the spatial families sort several lists of every
// node's rows, where a comparison sort dominated.
void sort_value_rows(std::vector<ValueRow>& list);

// The leading bits sort_by_leading_bits orders by: one counting pass per
// digit, three by default, two for keys that already spread over 22 bits.
inline constexpr unsigned kSortDigitBits = 11;
inline constexpr unsigned kSortedLeadingBits = 3 * kSortDigitBits;
inline constexpr unsigned kShortSortedLeadingBits = 2 * kSortDigitBits;

// Sorts words ascending by their leading `leading_bits` bits (one of the two
// above), stably: words that agree on those keep their input order. Callers
// keep a key's leading bits there and a position in the rest, and finish the
// rare runs themselves.
void sort_by_leading_bits(std::span<std::uint64_t> words, unsigned leading_bits = kSortedLeadingBits);
// The same, leaving the sorted words in whichever of the array and its
// scratch twin the passes ended in: no copy back after an odd pass count.
void sort_by_leading_bits(ScratchArray<std::uint64_t>& words, unsigned leading_bits = kSortedLeadingBits);
// The same, then `finished(lo, hi)` on stretches [lo, hi) of the sorted
// words that together cover it once; all words that agree on their leading
// bits lie in one stretch. With `in_parallel` a large array is first split
// by its leading 16 bits into consecutive stretches of whole buckets, which
// are sorted side by side, each small enough to stay in cache, and finished
// by the task that sorted it; otherwise the one stretch is the whole array.
void sort_by_leading_bits(ScratchArray<std::uint64_t>& words, bool in_parallel,
                          FunctionRef<void(std::size_t, std::size_t)> finished,
                          unsigned leading_bits = kSortedLeadingBits);

}  // namespace venlora::core
