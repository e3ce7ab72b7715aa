/*
 * Adds the partial histograms of a node's row pieces into one, and derives a sibling's histogram
 * as parent minus child, so that a split reads the rows of one child alone. build_child_histograms
 * takes a sibling buffer from the fit's pool, then hands it with the parent to accumulate_rows,
 * which fills both children. Histograms are laid out by feature, bin b of feature f at f * bins +
 * b. The pool is shared by the fit's tasks and is touched under its mutex. Code that takes a
 * histogram gives it back once the node is done.
 */
#include "core/tree/histogram/accumulation.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/tree/histogram/histogram.hpp"
#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::core {

// Adds into hist without clearing it, so the used bins must be zero on entry. The parent is read
// only when a sibling is asked for, and may be null otherwise.
void merge_piece_histograms(const SplitSearchContext& ctx, std::span<const std::unique_ptr<BinAcc[]>> pieces,
                            std::uint32_t bins, std::span<BinStats> hist, const Histogram* parent,
                            Histogram* sibling) {
  const std::size_t size = static_cast<std::size_t>(ctx.n_features) * bins;
  VL_ASSERT(hist.size() >= size, "histogram smaller than n_features x bins");
  VL_ASSERT(!sibling || (parent && sibling->size() <= parent->size() && sibling->size() <= hist.size()),
            "sibling histogram larger than its parent or the histogram");
  // The merge is split over disjoint entry ranges, each adding the pieces in
  // order. A sibling asked for is the parent minus the merged entries, taken
  // while they are in cache. Only the bins each feature uses hold sums.
  const std::size_t sibling_size = sibling ? sibling->size() : 0;
  parallel::parallel_for(0, ctx.n_features, [&](std::size_t f) {
    // With 256 bins, feature 3 using 40 of them covers entries 768 to 807. No two features
    // overlap, so the tasks write without a lock.
    const std::size_t lo = f * bins, hi = lo + ctx.used_bins(f);
    for (const auto& piece : pieces)
      for (std::size_t i = lo; i < hi; ++i) {
        const BinAcc& a = piece[i];
        hist[i].count += static_cast<std::uint64_t>(a.count);
        hist[i].sum_w += a.w;
        hist[i].sum_wy += a.wy;
        hist[i].sum_wy2 += a.wy2;
      }
    // Must follow the loop over the pieces, since hist[i] is final only then. Without a sibling,
    // sibling_size is 0 and neither pointer is read.
    for (std::size_t i = lo; i < std::min(hi, sibling_size); ++i) (*sibling)[i] = (*parent)[i] - hist[i];
  });
  // Entries past the last feature's stride belong to no task above, so they are subtracted here;
  // the loop is empty when the sibling ends at or before size.
  for (std::size_t i = size; i < sibling_size; ++i) (*sibling)[i] = (*parent)[i] - hist[i];
}

// The same subtraction as in the merge, for a histogram whose sums are already complete.
void subtract_from_parent(const SplitSearchContext& ctx, std::uint32_t bins, std::span<const BinStats> hist,
                          const Histogram& parent, Histogram& sibling) {
  const std::size_t size = static_cast<std::size_t>(ctx.n_features) * bins;
  VL_ASSERT(sibling.size() <= parent.size() && sibling.size() <= hist.size(),
            "sibling histogram larger than its parent or the histogram");
  auto subtract = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) sibling[i] = parent[i] - hist[i];
  };
  // A sibling of another length can't be walked by feature strides, so all its entries are
  // subtracted.
  if (sibling.size() != size) {
    parallel::parallel_chunks(0, sibling.size(), 8192, subtract);
    return;
  }
  // Entries past a feature's bins are zero on both sides.
  if (used_histogram_entries(ctx) >= 8192)
    parallel::parallel_for(0, ctx.n_features,
                           [&](std::size_t f) { subtract(f * bins, f * bins + ctx.used_bins(f)); });
  else
    for_used_bin_ranges(ctx, bins, subtract);
}

// With zeroed false, a reused histogram still holds the sums of an earlier node, so the caller
// must overwrite them before reading.
Histogram take_histogram(const SplitSearchContext& context, std::size_t size, bool zeroed) {
  AccumulationBuffers* pool = context.buffers.get();
  if (pool && size == pool->entries) {
    Histogram out;
    {
      // The lock covers just the move out of the list; clearing happens after it is released, so
      // other tasks don't wait for it.
      std::lock_guard lock(pool->mutex);
      if (!pool->histograms.empty()) {
        out = std::move(pool->histograms.back());
        pool->histograms.pop_back();
      }
    }
    // An empty pool leaves out empty, which fails this test and leads to the fresh allocation
    // below.
    if (out.size() == size) {
      // A pooled histogram holds sums in its features' bins only.
      if (zeroed && size == context.n_features * context.bins)
        for_used_bin_ranges(context, context.bins,
                            [&](std::size_t lo, std::size_t hi) { std::fill(out.data() + lo, out.data() + hi, BinStats{}); });
      else if (zeroed)
        std::fill(out.begin(), out.end(), BinStats{});
      return out;
    }
  }
  return Histogram(size);
}

void give_histogram(const SplitSearchContext& context, Histogram histogram) {
  AccumulationBuffers* pool = context.buffers.get();
  // A histogram of another size is freed on return, which keeps the pool to the single size that
  // take_histogram looks for.
  if (!pool || histogram.size() != pool->entries) return;
  std::lock_guard lock(pool->mutex);
  pool->histograms.push_back(std::move(histogram));
}

void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint64_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram) {
  // No parent or sibling is passed, so this accumulates the rows and subtracts nothing.
  accumulate_rows(context, rows, bins, targets, weights, histogram);
}

void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint32_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram) {
  accumulate_rows(context, rows, bins, targets, weights, histogram);
}

namespace {

// The pair is ordered left, right, whichever child was accumulated. If a parent has 100 rows and
// the left child 30, the left histogram is summed from its 30 rows and the right one comes from
// the subtraction, without reading the other 70.
template <class Id>
std::pair<std::optional<Histogram>, std::optional<Histogram>> child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const Id> left_rows,
    std::span<const Id> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent) {
  // Without a parent there is nothing to subtract from; any prepared histogram is then dropped,
  // not returned to the pool.
  if (smaller == SmallerChild::Neither || parent == nullptr) return {std::nullopt, std::nullopt};
  VL_ASSERT(prepared.has_value(), "stats allocated for smaller child");
  Histogram small = std::move(*prepared);
  // The subtraction writes every entry of the sibling.
  Histogram sibling = take_histogram(context, std::min(parent->size(), small.size()), false);
  accumulate_rows(context, smaller == SmallerChild::Left ? left_rows : right_rows, bins, targets, weights,
                  std::span<BinStats>(small), parent, &sibling);
  if (smaller == SmallerChild::Left) return {std::move(small), std::move(sibling)};
  return {std::move(sibling), std::move(small)};
}

}  // namespace

std::pair<std::optional<Histogram>, std::optional<Histogram>> build_child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const std::uint64_t> left_rows,
    std::span<const std::uint64_t> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent) {
  return child_histograms(smaller, std::move(prepared), left_rows, right_rows, context, bins, targets, weights, parent);
}

std::pair<std::optional<Histogram>, std::optional<Histogram>> build_child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const std::uint32_t> left_rows,
    std::span<const std::uint32_t> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent) {
  return child_histograms(smaller, std::move(prepared), left_rows, right_rows, context, bins, targets, weights, parent);
}

}  // namespace venlora::core
