#pragma once
// Binned features and per-node gradient histograms: thresholds, 16-bit codes,
// the per-fit search context, accumulation, subtraction and row partition.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core {

inline constexpr std::uint16_t kMissingBin = 0xFFFF;
inline constexpr std::uint64_t kParallelHistogramRows = 32768;
inline constexpr std::uint64_t kMinHistogramChunk = 16384;
// A node of at least kParallelHistogramRows rows (every feature binned) is
// accumulated in pieces of histogram_piece_rows rows, the last one shorter,
// whose partial histograms are added in piece order. The pieces follow the
// row count alone, never the thread count, so a fit's sums are the same on
// any number of threads.
inline constexpr std::uint64_t kHistogramPieces = 8;
inline std::uint64_t histogram_piece_rows(std::uint64_t rows) {
  return std::max(kMinHistogramChunk, rows / kHistogramPieces);
}
inline constexpr std::uint64_t kCodeBlockWidth = 8;
// The exact scan's per-tree orders are kept up to this many row-feature cells.
inline constexpr std::uint64_t kMaxOrderedCells = std::uint64_t{1} << 25;

struct BinnedColumn {
  std::vector<double> thresholds;
  std::vector<std::uint16_t> codes;
  std::uint32_t bin_count = 0;
};

struct DiagonalOrders;
struct AccumulationBuffers;
class RowBufferPool;

struct SplitSearchContext {
  bool histogram_enabled = false;
  std::uint32_t bins = 0;
  std::vector<std::optional<std::vector<std::uint64_t>>> presorted_rows;
  // The values column by column (feature f at f * n_rows), kept beside the
  // presorted rows when the trees split them node by node (TreeOrders), so
  // that the exact scan reads a feature's values from one column.
  std::vector<double> columns;
  std::vector<std::optional<BinnedColumn>> binned_columns;
  std::vector<std::uint64_t> histogram_feature_indices;
  // Per feature: how many bins of its stride its codes reach (0 unbinned).
  // Entries past them stay zero in every histogram, so the work of a
  // histogram follows the bins its features have, not the cap.
  std::vector<std::uint32_t> bin_counts;
  // Every row's code of every feature, for the accumulation: features in
  // blocks of kCodeBlockWidth, each block an n_rows x kCodeBlockWidth
  // row-major matrix (missing past the last feature), so that one pass over a
  // node's rows reads exactly one block's codes. Empty unless histogram_enabled.
  std::vector<std::uint16_t> codes;
  std::uint64_t n_features = 0;
  bool all_features_binned = false;
  std::uint64_t n_rows = 0;
  // Per block: every one of its features is binned and no row's code is
  // missing, so the accumulation need not look for missing codes.
  std::vector<std::uint8_t> complete_blocks;

  std::uint16_t code(std::uint64_t row, std::uint64_t feature) const {
    const std::uint64_t block = feature / kCodeBlockWidth;
    return codes[(block * n_rows + row) * kCodeBlockWidth + feature % kCodeBlockWidth];
  }
  std::shared_ptr<const DiagonalOrders> diagonal_orders;  // per-fit sorted oblique projections
  // Working buffers of the accumulation, kept for the whole fit so that each
  // node takes buffers already faulted in; shared by the tasks of the fit.
  std::shared_ptr<AccumulationBuffers> buffers;
  // The trees' row buffers, likewise kept for the whole fit.
  std::shared_ptr<RowBufferPool> row_buffers;

  std::uint32_t used_bins(std::uint64_t feature) const {
    return feature < bin_counts.size() ? bin_counts[feature] : bins;
  }
};

// Ascending thresholds of at most max_bins - 1 entries over finite values.
std::vector<double> compute_bin_thresholds(std::vector<double> values, std::uint64_t max_bins);

// Code of a value: the number of thresholds strictly below it, or missing.
inline std::uint16_t bin_code(double x, std::span<const double> thresholds) {
  if (!(x - x == 0.0)) return kMissingBin;
  std::size_t n = thresholds.size();
  if (n == 0) return 0;
  // Branch-free lower bound: binning runs once per value of the whole matrix.
  const double* t = thresholds.data();
  std::size_t base = 0;
  while (n > 1) {
    std::size_t half = n / 2;
    base = t[base + half] < x ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint16_t>(base + (t[base] < x ? 1 : 0));
}

// Per-item bodies of the per-fit precomputation.
std::optional<std::vector<std::uint64_t>> presorted_feature_rows(const Dataset& dataset, std::uint64_t column);
std::vector<std::uint16_t> column_bin_codes(const Dataset& dataset, std::uint64_t column, std::uint64_t row_begin,
                                            std::uint64_t row_end, std::span<const double> thresholds);

// Built once per fit from the dataset and the splitter list the trees use.
SplitSearchContext prepare_split_search(const Dataset& dataset, std::span<const SplitterKind> splitters);

// Adds the rows into a zeroed histogram of n_features x bins entries. Rows
// come as 64-bit ids, or as the 32-bit ids of a tree's row buffer.
void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint64_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram);
void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint32_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram);

// A node histogram of `size` entries from the fit's pool (fresh when the pool
// has none of that size), zeroed when asked; given back once its node is done,
// so that the trees of a fit reuse pages already faulted in.
Histogram take_histogram(const SplitSearchContext& context, std::size_t size, bool zeroed);
void give_histogram(const SplitSearchContext& context, Histogram histogram);

enum class SmallerChild : std::uint8_t { Neither, Left, Right };

std::pair<std::optional<Histogram>, std::optional<Histogram>> build_child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const std::uint64_t> left_rows,
    std::span<const std::uint64_t> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent);
std::pair<std::optional<Histogram>, std::optional<Histogram>> build_child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const std::uint32_t> left_rows,
    std::span<const std::uint32_t> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent);

// Rows whose code is at most `bin` go left; larger and missing codes go right.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> partition_rows_by_bin(
    const SplitSearchContext& context, std::span<const std::uint64_t> rows, const BinnedColumn& column,
    std::uint32_t bin, std::uint64_t left_hint, std::uint64_t right_hint);

}  // namespace venlora::core
