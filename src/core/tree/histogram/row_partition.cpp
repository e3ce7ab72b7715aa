/*
 * Splits a node's rows by their bin code, keeping their order on both sides, and recycles the
 * trees' row buffers. One partition returns two new lists, the other writes both sides into the
 * node's twin range and returns the left count. Small nodes take a single serial pass; large ones
 * count left rows per chunk, turn the counts into offsets and scatter in parallel, with the same
 * result. RowBufferPool hands out buffers under a mutex, in separate lists for 32-bit and 64-bit
 * ids.
 */
#include "core/tree/histogram/row_partition.hpp"

#include <algorithm>

#include "support/result.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

// The hints only reserve capacity on the serial path; wrong ones cost time or memory, not
// correctness.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> partition_rows_by_bin(
    const SplitSearchContext& context, std::span<const std::uint64_t> rows, const BinnedColumn& column,
    std::uint32_t bin, std::uint64_t left_hint, std::uint64_t right_hint) {
  const std::uint16_t* codes = column.codes.data();
  // goes_left reads through a raw pointer with no bounds check, so the rows must pass here first.
  auto check_rows = [&](std::span<const std::uint64_t> part) {
    for (std::uint64_t r : part) VL_ASSERT(r < column.codes.size(), "partition row outside the column's codes");
  };
  auto goes_left = [&](std::uint64_t r) {
    std::uint16_t c = codes[r];
    // The explicit test keeps missing codes on the right even if bin, which is 32 bits wide, is
    // 65535 or more.
    return c != kMissingBin && c <= bin;
  };
  std::vector<std::uint64_t> left, right;
  if (!(context.all_features_binned && rows.size() >= kParallelHistogramRows)) {
    check_rows(rows);
    left.reserve(left_hint);
    right.reserve(right_hint);
    for (std::uint64_t r : rows) (goes_left(r) ? left : right).push_back(r);
    return {std::move(left), std::move(right)};
  }
  // Order-preserving parallel partition: count per chunk, then scatter at prefix offsets.
  const std::size_t chunk = kMinHistogramChunk;
  // Rounds up so that a short last chunk is counted: 40000 rows make 3 chunks, the last of 7232
  // rows.
  const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
  std::vector<std::size_t> left_counts(chunks, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk), k = 0;
    // The counting pass checks the rows, before anything is scattered.
    check_rows(rows.subspan(lo, hi - lo));
    for (std::size_t i = lo; i < hi; ++i) k += goes_left(rows[i]);
    left_counts[c] = k;
  });
  std::vector<std::size_t> left_offsets(chunks + 1, 0);
  // Running totals of the left rows before each chunk: counts 10, 4, 6 give offsets 0, 10, 14, 20,
  // the last being the total.
  for (std::size_t c = 0; c < chunks; ++c) left_offsets[c + 1] = left_offsets[c] + left_counts[c];
  // Both lists get their final size before the scatter, because the tasks write to slots by index
  // and a list must not reallocate under them.
  left.resize(left_offsets[chunks]);
  right.resize(rows.size() - left_offsets[chunks]);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk);
    // The rows before this chunk that did not go left went right. If 10000 of the first 16384 rows
    // went left, chunk 1 writes left rows from 10000 and right rows from 6384.
    std::size_t li = left_offsets[c], ri = lo - left_offsets[c];
    for (std::size_t i = lo; i < hi; ++i) {
      std::uint64_t r = rows[i];
      if (goes_left(r))
        left[li++] = r;
      else
        right[ri++] = r;
    }
  });
  return {std::move(left), std::move(right)};
}

// The scratch range must be as long as the rows and must not overlap them, since rows are still
// being read while it is written. The returned count is what left_child and right_child need to
// cut the children's ranges.
template <class Id>
std::size_t partition_rows_in_place(const SplitSearchContext& context, RowRange<Id> node, const BinnedColumn& column,
                                    std::uint32_t bin) {
  const std::uint16_t* codes = column.codes.data();
  const std::size_t n_codes = column.codes.size();
  auto goes_left = [&](Id r) {
    const std::uint16_t c = codes[r];
    return c != kMissingBin && c <= bin;
  };
  const Id* rows = node.rows.data();
  Id* out = node.scratch.data();
  const std::size_t n = node.size();
  if (!(context.all_features_binned && n >= kParallelHistogramRows)) {
    for (std::size_t i = 0; i < n; ++i)
      VL_ASSERT(rows[i] < n_codes, "partition row outside the column's codes");
    // Left rows fill the range from the front, right rows from the back, so
    // one pass needs no count; the right side is then turned back into the
    // node's order.
    std::size_t left = 0, back = n;
    // For rows 5, 2, 9, 4 where 5 and 9 go left, the pass writes 5, 9, 4, 2 and the reversal gives
    // 5, 9, 2, 4.
    for (std::size_t i = 0; i < n; ++i) {
      const Id r = rows[i];
      if (goes_left(r))
        out[left++] = r;
      else
        out[--back] = r;
    }
    std::reverse(out + left, out + n);
    return left;
  }
  // Order-preserving parallel partition: count per chunk, then scatter both
  // sides at prefix offsets.
  const std::size_t chunk = kMinHistogramChunk;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::size_t> left_counts(chunks, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    const std::size_t lo = c * chunk, hi = std::min(n, lo + chunk);
    std::size_t k = 0;
    // The counting pass checks the rows, before anything is scattered.
    for (std::size_t i = lo; i < hi; ++i) VL_ASSERT(rows[i] < n_codes, "partition row outside the column's codes");
    for (std::size_t i = lo; i < hi; ++i) k += goes_left(rows[i]);
    left_counts[c] = k;
  });
  std::vector<std::size_t> left_offsets(chunks + 1, 0);
  for (std::size_t c = 0; c < chunks; ++c) left_offsets[c + 1] = left_offsets[c] + left_counts[c];
  const std::size_t left_total = left_offsets[chunks];
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    const std::size_t lo = c * chunk, hi = std::min(n, lo + chunk);
    // Right rows start after all left rows of the node, not in a list of their own. With 25000
    // left rows in total and 10000 of them in the first 16384 rows, chunk 1 writes right rows from
    // 31384.
    std::size_t li = left_offsets[c], ri = left_total + lo - left_offsets[c];
    for (std::size_t i = lo; i < hi; ++i) {
      const Id r = rows[i];
      if (goes_left(r))
        out[li++] = r;
      else
        out[ri++] = r;
    }
  });
  return left_total;
}

// The template's body is in this source file, so other files can link only against the id types
// instantiated here.
template std::size_t partition_rows_in_place(const SplitSearchContext&, RowRange<std::uint32_t>, const BinnedColumn&,
                                             std::uint32_t);
template std::size_t partition_rows_in_place(const SplitSearchContext&, RowRange<std::uint64_t>, const BinnedColumn&,
                                             std::uint32_t);

namespace {

template <class Id>
auto& free_list(std::vector<std::unique_ptr<std::uint32_t[]>>& narrow,
                std::vector<std::unique_ptr<std::uint64_t[]>>& wide) {
  // The two lists differ in type, so the choice must be made at compile time.
  if constexpr (sizeof(Id) == 4)
    return narrow;
  else
    return wide;
}

}  // namespace

// The contents are uninitialized or left from an earlier tree, so the caller must write a slot
// before reading it.
template <class Id>
std::unique_ptr<Id[]> RowBufferPool::take(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    auto& list = free_list<Id>(narrow_, wide_);
    const std::size_t size = sizeof(Id) == 4 ? narrow_size_ : wide_size_;
    if (size == n && !list.empty()) {
      auto out = std::move(list.back());
      list.pop_back();
      return out;
    }
  }
  // Reached when the pool's length differs or its list is empty; the lock is already released, so
  // allocating holds up no other task.
  return std::make_unique_for_overwrite<Id[]>(n);
}

// n must be the length the buffer was allocated with, as the pointer doesn't carry it and take
// relies on it.
template <class Id>
void RowBufferPool::give(std::unique_ptr<Id[]> buffer, std::size_t n) {
  std::lock_guard lock(mutex_);
  auto& list = free_list<Id>(narrow_, wide_);
  std::size_t& size = sizeof(Id) == 4 ? narrow_size_ : wide_size_;
  // The pool keeps buffers of one length, that of the fit's rows.
  if (size != n) {
    // Buffers of the old length are freed here, since take could not tell them from those of the
    // new one.
    list.clear();
    size = n;
  }
  list.push_back(std::move(buffer));
}

template std::unique_ptr<std::uint32_t[]> RowBufferPool::take<std::uint32_t>(std::size_t);
template std::unique_ptr<std::uint64_t[]> RowBufferPool::take<std::uint64_t>(std::size_t);
template void RowBufferPool::give<std::uint32_t>(std::unique_ptr<std::uint32_t[]>, std::size_t);
template void RowBufferPool::give<std::uint64_t>(std::unique_ptr<std::uint64_t[]>, std::size_t);

}  // namespace venlora::core
