/*
 * Builds ascending, duplicate-free lists of cell ids, either one set for a whole span of cells or
 * one row per child or route. Single rows are small and use a comparison sort, while the expanded
 * set goes through a sort that switches to radix passes and parallel merging as it grows. Inputs
 * are checked before the parallel loops start, and each task then writes only its own slots or
 * rows, so no locking is needed.
 */
#include "geo_core/cells/sparse_sets.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "geo_core/cells/cell_ids.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_core::cells {

namespace {

// Values per task of the expansion and per sorted run of the final sort.
constexpr std::size_t kExpandGrain = 4096;
constexpr std::size_t kSortChunk = 1 << 18;
// Up to this many ids the comparison sort is used, which needs no second buffer.
constexpr std::size_t kRadixFrom = 4096;

void sort_unique(std::vector<std::uint64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  // unique drops only neighbouring repeats, so the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The row's cell followed by entry r of every parent column, ascending and
// without repeats.
std::vector<std::uint64_t> sparse_cell_row(std::uint64_t r, std::uint64_t cell,
                                           std::span<const std::vector<std::uint64_t>> parents) {
  std::vector<std::uint64_t> ids;
  ids.reserve(parents.size() + 1);
  ids.push_back(cell);
  for (const auto& column : parents) {
    VL_ASSERT(r < column.size(), "parent cell column shorter than the rows");
    ids.push_back(column[r]);
  }
  sort_unique(ids);
  return ids;
}

// Least significant digit first, 11 bits a pass; a pass whose digit is the
// same for every id is skipped (cell ids share most of their high bits).
void radix_sort(std::uint64_t* first, std::uint64_t* last, std::uint64_t* scratch) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::uint64_t* src = first;
  std::uint64_t* dst = scratch;
  std::vector<std::size_t> count(kBuckets);
  // Six passes, at shifts 0 to 55; the last one sees the remaining 9 bits.
  for (unsigned shift = 0; shift < 64; shift += kBits) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[(src[i] >> shift) & (kBuckets - 1)];
    // Reads the first id, so the range must not be empty. A skipped pass also skips the swap, so
    // src still holds the current order.
    if (count[(src[0] >> shift) & (kBuckets - 1)] == n) continue;
    std::size_t offset = 0;
    // Turns counts into start positions: 3, 0, 2 becomes 0, 3, 3.
    for (auto& c : count) offset += std::exchange(c, offset);
    // Going forward keeps ids with equal digits in their earlier order, which preserves the work
    // of the lower passes.
    for (std::size_t i = 0; i < n; ++i) dst[count[(src[i] >> shift) & (kBuckets - 1)]++] = src[i];
    std::swap(src, dst);
  }
  // After an odd number of executed passes the result sits in scratch and has to be copied back.
  if (src != first) std::copy(src, src + n, first);
}

}  // namespace

void sort_unique_parallel(std::vector<std::uint64_t>& ids) {
  const std::size_t n = ids.size();
  if (n <= kRadixFrom) {
    sort_unique(ids);
    return;
  }
  // Runs [bounds[k], bounds[k + 1]) sorted in place, then merged two by two
  // into the other buffer until one run is left.
  std::vector<std::uint64_t> other(n);
  if (parallel::current_concurrency() == 1 || n <= kSortChunk) {
    radix_sort(ids.data(), ids.data() + n, other.data());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return;
  }
  std::vector<std::size_t> bounds;
  for (std::size_t lo = 0; lo < n; lo += kSortChunk) bounds.push_back(lo);
  bounds.push_back(n);
  // Each run uses the matching stretch of the other buffer as scratch, so tasks never overlap.
  parallel::parallel_for(0, bounds.size() - 1, [&](std::size_t k) {
    radix_sort(ids.data() + bounds[k], ids.data() + bounds[k + 1], other.data() + bounds[k]);
  });
  std::vector<std::uint64_t>* src = &ids;
  std::vector<std::uint64_t>* dst = &other;
  // Each round halves the runs, rounding up: 600000 ids give bounds 0, 262144, 524288, 600000,
  // then 0, 524288, 600000, then a single run.
  while (bounds.size() > 2) {
    const std::size_t runs = bounds.size() - 1;
    std::vector<std::size_t> next;
    for (std::size_t k = 0; k < runs; k += 2) next.push_back(bounds[k]);
    next.push_back(n);
    parallel::parallel_for(0, (runs + 1) / 2, [&](std::size_t pair) {
      // With an odd number of runs the last pair has b == c, so its merge just copies the run
      // across. Without that copy its ids would be absent from dst when the buffers swap.
      std::size_t a = bounds[2 * pair], b = bounds[std::min(2 * pair + 1, runs)], c = bounds[std::min(2 * pair + 2, runs)];
      std::merge(src->begin() + a, src->begin() + b, src->begin() + b, src->begin() + c, dst->begin() + a);
    });
    std::swap(src, dst);
    bounds = std::move(next);
  }
  // src points at the buffer written last, which may be the local one; swapping hands its storage
  // to the caller without a copy.
  if (src != &ids) ids.swap(*src);
  // Repeats from different runs become neighbours only after the last merge.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

CoreResult<SparseRow> expand_sparse_cell_set(std::span<const std::uint64_t> values, std::uint8_t resolution,
                                             std::span<const std::uint8_t> parent_resolutions) {
  // Covers every parent once up front, which is what permits the unchecked call in the loop.
  VL_CHECK(check_parent_levels(resolution, parent_resolutions, false));
  const std::size_t width = parent_resolutions.size() + 1;
  SparseRow out(values.size() * width);
  parallel::parallel_chunks(0, values.size(), kExpandGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      // Value i owns the slots from i * width: with two parents, value 2 fills slots 6 to 8.
      std::uint64_t* slot = out.data() + i * width;
      slot[0] = values[i];
      for (std::size_t k = 0; k < parent_resolutions.size(); ++k)
        slot[k + 1] = scaffold_parent_id_unchecked(values[i], resolution, parent_resolutions[k]);
    }
  });
  // Cells under the same parent each produced its id, and here it is reduced to one.
  sort_unique_parallel(out);
  return out;
}

SparseRow assemble_sparse_row(std::uint64_t child, std::span<const std::uint64_t> parents) {
  SparseRow row;
  row.reserve(parents.size() + 1);
  row.push_back(child);
  row.insert(row.end(), parents.begin(), parents.end());
  sort_unique(row);
  return row;
}

CoreResult<std::vector<SparseRow>> assemble_sparse_column(std::span<const std::uint64_t> children,
                                                          std::span<const std::vector<std::uint64_t>> parent_columns) {
  const std::size_t m = children.size();
  // Lengths are compared before any row is built, so the assertion in sparse_cell_row holds for
  // each r below m.
  for (const auto& column : parent_columns)
    if (column.size() != m)
      return invalid_input("parent cell column has " + std::to_string(column.size()) + " rows, expected " +
                           std::to_string(m));
  std::vector<SparseRow> rows(m);
  parallel::parallel_for(
      0, m, [&](std::size_t i) { rows[i] = sparse_cell_row(i, children[i], parent_columns); }, 256);
  return rows;
}

CoreResult<std::vector<SparseRow>> assemble_route_sparse_rows(std::span<const std::vector<std::uint64_t>> rows) {
  // Found before any work, so the lowest empty row is the one reported.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].empty())
      return invalid_input("route cell row " + std::to_string(i) + " must contain at least one cell");
  std::vector<SparseRow> out(rows.size());
  parallel::parallel_for(
      0, rows.size(),
      [&](std::size_t i) {
        // Sorts a copy, leaving the caller's route order as it was.
        out[i] = rows[i];
        sort_unique(out[i]);
      },
      256);
  return out;
}

}  // namespace venlora::geo_core::cells
