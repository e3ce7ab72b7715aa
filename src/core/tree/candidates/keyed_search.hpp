#pragma once
// The skeleton every non-axis candidate family shares: per-item work runs as
// parallel tasks that write only their own slots; on the calling thread the
// gathered results are sorted by key and offered in that order, so a fitted
// tree never depends on scheduling and the lower key wins every tie.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "support/parallel.hpp"

namespace venlora::core {

template <class Key, class Result>
using KeyedResults = std::vector<std::pair<Key, Result>>;

// task(i) returns the KeyedResults of task i; offer(result) is called for every
// result in ascending key order (keys are unique across tasks).
template <class Key, class Result, class Task, class Offer>
void run_keyed_search(std::size_t n_tasks, Task&& task, Offer&& offer) {
  std::vector<KeyedResults<Key, Result>> slots(n_tasks);
  // Each task waits only on its own loops, so no task's chain grows by another.
  parallel::parallel_for(0, n_tasks, [&](std::size_t i) { parallel::isolated([&] { slots[i] = task(i); }); });
  KeyedResults<Key, Result> gathered;
  for (auto& slot : slots) std::move(slot.begin(), slot.end(), std::back_inserter(gathered));
  slots.clear();
  std::sort(gathered.begin(), gathered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& entry : gathered) offer(std::move(entry.second));
}

// The per-feature form: task(i) yields at most one (key, result).
template <class Key, class Result, class Task, class Offer>
void run_keyed_search_per_feature(std::size_t n_tasks, Task&& task, Offer&& offer) {
  run_keyed_search<Key, Result>(
      n_tasks,
      [&](std::size_t i) {
        KeyedResults<Key, Result> out;
        std::optional<std::pair<Key, Result>> r = task(i);
        if (r) out.push_back(std::move(*r));
        return out;
      },
      offer);
}

// Large nodes cut their row loops into fixed chunks; results are gathered in
// chunk order, so they never depend on the thread count.
inline constexpr std::size_t kParallelNodeRows = 32768;
inline constexpr std::size_t kNodeRowChunk = 8192;

// Fills out[i] = value_of(rows[i]) for every i (out: a vector or a ScratchArray).
template <class Out, class Fn>
void fill_per_row(std::span<const std::uint64_t> rows, Out& out, Fn&& value_of) {
  out.resize(rows.size());
  auto body = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) out[i] = value_of(rows[i]);
  };
  if (rows.size() >= kParallelNodeRows)
    parallel::parallel_chunks(0, rows.size(), kNodeRowChunk, body);
  else
    body(0, rows.size());
}

// Fills out[i] = value_at(i) for every i < n, in the same fixed chunks.
template <class Out, class Fn>
void fill_per_position(std::size_t n, Out& out, Fn&& value_at) {
  out.resize(n);
  auto body = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) out[i] = value_at(i);
  };
  if (n >= kParallelNodeRows)
    parallel::parallel_chunks(0, n, kNodeRowChunk, body);
  else
    body(0, n);
}

// The node's rows in ascending order (a row listed twice stays twice).
// `n_rows` bounds every row; all but tiny nodes mark a bit per dataset row
// instead of sorting: clearing and reading back one bit per row costs less
// than a comparison sort of even a few hundred rows.
inline std::vector<std::uint64_t> ascending_rows(std::span<const std::uint64_t> rows, std::uint64_t n_rows) {
  if (std::is_sorted(rows.begin(), rows.end())) return std::vector<std::uint64_t>(rows.begin(), rows.end());
  std::vector<std::uint64_t> out(rows.size());
  if (out.size() * 2048 < n_rows) {
    std::copy(rows.begin(), rows.end(), out.begin());
    std::sort(out.begin(), out.end());
    return out;
  }
  // One bit per dataset row, read back a word at a time; a row listed twice
  // needs counts instead.
  std::vector<std::uint64_t> bits((n_rows + 63) / 64, 0);
  bool repeated = false;
  for (std::uint64_t r : rows) {
    std::uint64_t& word = bits[r >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (r & 63);
    repeated |= (word & bit) != 0;
    word |= bit;
  }
  if (!repeated) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < bits.size(); ++i)
      for (std::uint64_t word = bits[i]; word != 0; word &= word - 1)
        out[k++] = i * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
    return out;
  }
  std::vector<std::uint32_t> times(n_rows, 0);
  for (std::uint64_t r : rows) ++times[r];
  std::size_t k = 0;
  for (std::uint64_t r = 0; r < n_rows; ++r)
    for (std::uint32_t t = 0; t < times[r]; ++t) out[k++] = r;
  return out;
}

// The node's rows whose side flag is set, and the others, both in node order.
// Large nodes count and write by fixed chunks: the split is on the path of
// every node that keeps the candidate.
inline void split_rows_by_side(std::span<const std::uint64_t> rows, std::span<const std::uint8_t> side,
                               std::vector<std::uint64_t>& left, std::vector<std::uint64_t>& right) {
  const std::size_t n = rows.size();
  if (n < kParallelNodeRows) {
    std::size_t n_left = 0;
    for (std::uint8_t s : side) n_left += s;
    left.reserve(n_left);
    right.reserve(n - n_left);
    for (std::size_t i = 0; i < n; ++i) (side[i] ? left : right).push_back(rows[i]);
    return;
  }
  const std::size_t chunks = (n + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<std::size_t> lefts(chunks + 1, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    const std::size_t hi = std::min(n, (k + 1) * kNodeRowChunk);
    std::size_t c = 0;
    for (std::size_t i = k * kNodeRowChunk; i < hi; ++i) c += side[i];
    lefts[k + 1] = c;
  });
  for (std::size_t k = 0; k < chunks; ++k) lefts[k + 1] += lefts[k];
  left.resize(lefts[chunks]);
  right.resize(n - lefts[chunks]);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    const std::size_t lo = k * kNodeRowChunk, hi = std::min(n, lo + kNodeRowChunk);
    std::size_t l = lefts[k], r = lo - lefts[k];
    for (std::size_t i = lo; i < hi; ++i) {
      if (side[i])
        left[l++] = rows[i];
      else
        right[r++] = rows[i];
    }
  });
}

// The rows for which goes_left holds, and the others, both in node order.
template <class Pred>
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> partition_node_rows(
    std::span<const std::uint64_t> rows, Pred&& goes_left) {
  std::vector<std::uint8_t> side;
  fill_per_row(rows, side, [&](std::uint64_t r) { return static_cast<std::uint8_t>(goes_left(r) ? 1 : 0); });
  std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> out;
  split_rows_by_side(rows, side, out.first, out.second);
  return out;
}

}  // namespace venlora::core
