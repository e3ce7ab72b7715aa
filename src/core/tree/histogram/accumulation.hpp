#pragma once
// The node histograms' accumulation, shared by its two halves: the passes
// over the rows (accumulate.cpp) and the merge of the pieces' histograms and
// the sibling's subtraction (merge.cpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/tree/histogram/histogram.hpp"

namespace venlora::core {

// Working bin of the accumulation: the count is kept as a double, exact far
// beyond any row count, so that adding a row is two packed additions. Each
// field still receives the same values in the same order as a BinStats would.
struct alignas(32) BinAcc {
  double count, w, wy, wy2;
};

// Piece-local histograms of the parallel accumulation, and the node
// histograms of the trees, handed out and taken back under a lock; every
// buffer holds `entries` bins.
struct AccumulationBuffers {
  std::mutex mutex;
  std::size_t entries = 0;
  std::vector<std::unique_ptr<BinAcc[]>> free;
  std::vector<Histogram> histograms;

  std::unique_ptr<BinAcc[]> take(std::size_t n) {
    {
      std::lock_guard lock(mutex);
      if (n == entries && !free.empty()) {
        auto out = std::move(free.back());
        free.pop_back();
        return out;
      }
    }
    return std::make_unique_for_overwrite<BinAcc[]>(n);
  }
  void give(std::unique_ptr<BinAcc[]> buffer, std::size_t n) {
    std::lock_guard lock(mutex);
    if (n == entries) free.push_back(std::move(buffer));
  }
};

// The number of bins the features use, over all features.
inline std::size_t used_histogram_entries(const SplitSearchContext& ctx) {
  std::size_t n = 0;
  for (std::uint64_t f = 0; f < ctx.n_features; ++f) n += ctx.used_bins(f);
  return n;
}

// Calls fn(lo, hi) on the entry range of every feature's used bins.
template <class Fn>
void for_used_bin_ranges(const SplitSearchContext& ctx, std::uint32_t bins, Fn&& fn) {
  for (std::uint64_t f = 0; f < ctx.n_features; ++f) {
    const std::size_t lo = static_cast<std::size_t>(f) * bins;
    fn(lo, lo + ctx.used_bins(f));
  }
}

// Adds the rows into `hist` (zeroed, at least n_features x bins entries).
// With `sibling` given (sized at most the parent's and the histogram's
// length), it is set to parent - histogram entry by entry once the histogram
// is complete.
template <class Id>
void accumulate_rows(const SplitSearchContext& ctx, std::span<const Id> rows, std::uint32_t bins,
                     std::span<const double> targets, std::span<const double> weights, std::span<BinStats> hist,
                     const Histogram* parent = nullptr, Histogram* sibling = nullptr);

// Adds the pieces' histograms into `hist`, in piece order, entry by entry;
// then, with `sibling` given, sets it to parent - histogram.
void merge_piece_histograms(const SplitSearchContext& ctx, std::span<const std::unique_ptr<BinAcc[]>> pieces,
                            std::uint32_t bins, std::span<BinStats> hist, const Histogram* parent,
                            Histogram* sibling);

// sibling = parent - hist over the sibling's entries.
void subtract_from_parent(const SplitSearchContext& ctx, std::uint32_t bins, std::span<const BinStats> hist,
                          const Histogram& parent, Histogram& sibling);

}  // namespace venlora::core
