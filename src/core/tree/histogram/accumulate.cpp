#include "core/tree/histogram/accumulation.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/tree/histogram/histogram.hpp"
#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::core {

namespace {

// Scratch of one block, reused by the worker thread. No parallel call happens
// while it is in use, so a task stolen by this thread never finds it busy.
BinAcc* block_scratch(std::size_t entries) {
  thread_local std::vector<BinAcc> scratch;
  if (scratch.size() < entries) scratch.resize(entries);
  return scratch.data();
}

// Zeroes the bins the block's features use (feature j of the block at
// entries j * bins ...): no code reaches the others.
void clear_block_bins(const SplitSearchContext& ctx, std::size_t block, std::uint32_t bins, BinAcc* acc) {
  const std::size_t first = block * kCodeBlockWidth;
  const std::size_t width = std::min<std::size_t>(kCodeBlockWidth, ctx.n_features - first);
  for (std::size_t j = 0; j < width; ++j)
    std::fill_n(acc + j * bins, ctx.used_bins(first + j), BinAcc{0.0, 0.0, 0.0, 0.0});
}

inline void add_row(BinAcc& b, double w, double wy, double wy2) {
#if defined(__SSE2__)
  __m128d* p = reinterpret_cast<__m128d*>(&b);
  p[0] = _mm_add_pd(p[0], _mm_set_pd(w, 1.0));
  p[1] = _mm_add_pd(p[1], _mm_set_pd(wy2, wy));
#else
  b.count += 1.0;
  b.w += w;
  b.wy += wy;
  b.wy2 += wy2;
#endif
}

constexpr std::size_t W = kCodeBlockWidth;
constexpr std::size_t kAhead = 16;

// Child nodes gather scattered rows: fetch the codes, and unless the pass
// reads them packed the target and weight, of the row kAhead places on.
template <class Id>
[[gnu::always_inline]] inline void prefetch_row_ahead(std::span<const Id> rows, std::size_t i,
                                                       const std::uint16_t* block_codes, const double* targets,
                                                       const double* weights, bool with_values) {
  if (i + kAhead >= rows.size()) return;
  const std::uint64_t ahead = rows[i + kAhead];
  __builtin_prefetch(block_codes + ahead * W);
  if (with_values) {
    __builtin_prefetch(targets + ahead);
    __builtin_prefetch(weights + ahead);
  }
}

// Adds the rows of the list into the working bins of one feature block
// (feature j of the block at entries j * bins ...), reading each row's codes
// of the block as one group. Without kCheck every code of the block is known
// to be a real bin.
template <bool kCheck, class Id>
void accumulate_block_base(const std::uint16_t* block_codes, std::span<const Id> rows, std::uint32_t bins,
                           const double* targets, const double* weights, BinAcc* acc) {
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_row_ahead(rows, i, block_codes, targets, weights, true);
    const std::uint64_t r = rows[i];
    const double w = weights[r];
    const double y = targets[r];
    const double wy = w * y;
    const double wy2 = y * wy;
    const std::uint16_t* c = block_codes + r * W;
    for (std::size_t j = 0; j < W; ++j)
      if (!kCheck || c[j] != kMissingBin) add_row(acc[j * bins + c[j]], w, wy, wy2);
  }
}

#if defined(__x86_64__)
// The same additions in 256-bit lanes: packed additions are exact lane by
// lane, so both kernels give the same sums.
// How a kernel finds a row's weight and target: by its index in a run of
// consecutive rows, by its index through the row list, or at its position in
// the list, from (w, y) pairs gathered once for all the blocks.
enum class RowSource { Run, Gather, Packed };

template <bool kCheck, RowSource kSource, class Id>
__attribute__((target("avx2"))) void accumulate_block_avx2(const std::uint16_t* block_codes, std::span<const Id> rows,
                                                           std::uint32_t bins,
                                                           const double* targets, const double* weights,
                                                           const double* packed, std::size_t width, BinAcc* acc) {
  double* base = &acc->count;
  const std::size_t stride = static_cast<std::size_t>(bins) * 4;
  const std::size_t n = rows.size();
  const std::uint64_t first = n ? rows[0] : 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A run of consecutive rows (a root) is read in order and needs no prefetch.
    if constexpr (kSource != RowSource::Run)
      prefetch_row_ahead(rows, i, block_codes, targets, weights, kSource == RowSource::Gather);
    const std::uint64_t r = kSource == RowSource::Run ? first + i : rows[i];
    const double w = kSource == RowSource::Packed ? packed[2 * i] : weights[r];
    const double y = kSource == RowSource::Packed ? packed[2 * i + 1] : targets[r];
    const double wy = w * y;
    const double wy2 = y * wy;
    const __m256d add = _mm256_set_pd(wy2, wy, w, 1.0);
    const std::uint16_t* c = block_codes + r * W;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < W; ++j) {
      // Features past the last one of a short block have only missing codes.
      if (kCheck && j >= width) break;
      const std::uint16_t k = c[j];
      if (kCheck && k == kMissingBin) continue;
      double* b = base + j * stride + static_cast<std::size_t>(k) * 4;
      _mm256_store_pd(b, _mm256_add_pd(_mm256_load_pd(b), add));
    }
  }
}
#endif

// `packed`, when given, holds (w, y) of every row of the list at its position.
template <class Id>
void accumulate_block(const SplitSearchContext& ctx, std::size_t block, std::span<const Id> rows,
                      std::uint32_t bins, const double* targets, const double* weights, const double* packed,
                      BinAcc* acc) {
  const std::uint16_t* codes = ctx.codes.data() + block * ctx.n_rows * W;
  const bool complete = block < ctx.complete_blocks.size() && ctx.complete_blocks[block];
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    using enum RowSource;
    const std::size_t width = std::min<std::size_t>(W, ctx.n_features - block * W);
    const bool run = !rows.empty() && std::uint64_t{rows.back()} - rows.front() + 1 == rows.size();
    if (run) {
      if (complete) return accumulate_block_avx2<false, Run>(codes, rows, bins, targets, weights, packed, width, acc);
      return accumulate_block_avx2<true, Run>(codes, rows, bins, targets, weights, packed, width, acc);
    }
    if (packed) {
      if (complete) return accumulate_block_avx2<false, Packed>(codes, rows, bins, targets, weights, packed, width, acc);
      return accumulate_block_avx2<true, Packed>(codes, rows, bins, targets, weights, packed, width, acc);
    }
    if (complete) return accumulate_block_avx2<false, Gather>(codes, rows, bins, targets, weights, packed, width, acc);
    return accumulate_block_avx2<true, Gather>(codes, rows, bins, targets, weights, packed, width, acc);
  }
#endif
  if (complete) return accumulate_block_base<false>(codes, rows, bins, targets, weights, acc);
  accumulate_block_base<true>(codes, rows, bins, targets, weights, acc);
}

// A scattered row list read by several block passes: its weights and targets
// are gathered once, in list order, so that every pass reads them in order.
template <class Id>
bool worth_packing(std::span<const Id> rows, std::size_t blocks) {
  return blocks > 1 && rows.size() >= 1024 && std::uint64_t{rows.back()} - rows.front() + 1 != rows.size();
}

template <class Id>
void pack_rows(std::span<const Id> rows, const double* targets, const double* weights, double* out) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out[2 * i] = weights[rows[i]];
    out[2 * i + 1] = targets[rows[i]];
  }
}

// A pass of fewer rows than its block's used bins adds them straight into the
// node's zeroed entries: clearing a scratch block and merging every used bin
// would cost more than the rows. Each bin still receives its rows in row
// order from zero, so its sums are those of the scratch pass.
template <bool kCheck, class Id>
void accumulate_direct_base(const std::uint16_t* block_codes, std::span<const Id> rows, std::uint32_t bins,
                            const double* targets, const double* weights, const double* packed, std::size_t width,
                            BinStats* out) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t r = rows[i];
    const double w = packed ? packed[2 * i] : weights[r];
    const double y = packed ? packed[2 * i + 1] : targets[r];
    const std::uint16_t* c = block_codes + r * W;
    for (std::size_t j = 0; j < width; ++j)
      if (!kCheck || c[j] != kMissingBin) out[j * bins + c[j]].add_row(y, w);
  }
}

#if defined(__x86_64__)
// The same additions in 256-bit lanes: the three sums are packed additions,
// exact lane by lane; the count, an integer, is added beside them.
template <bool kCheck, class Id>
__attribute__((target("avx2"))) void accumulate_direct_avx2(const std::uint16_t* block_codes, std::span<const Id> rows,
                                                            std::uint32_t bins, const double* targets,
                                                            const double* weights, const double* packed,
                                                            std::size_t width, BinStats* out) {
  static_assert(sizeof(BinStats) == 32 && offsetof(BinStats, count) == 0, "BinStats is one 256-bit lane group");
  const __m256i one = _mm256_set_epi64x(0, 0, 0, 1);
  const __m256d zero = _mm256_setzero_pd();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_row_ahead(rows, i, block_codes, targets, weights, !packed);
    const std::uint64_t r = rows[i];
    const double w = packed ? packed[2 * i] : weights[r];
    const double y = packed ? packed[2 * i + 1] : targets[r];
    const double wy = w * y;
    const double wy2 = y * wy;
    const __m256d add = _mm256_set_pd(wy2, wy, w, 0.0);
    const std::uint16_t* c = block_codes + r * W;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < W; ++j) {
      if (kCheck && j >= width) break;
      const std::uint16_t k = c[j];
      if (kCheck && k == kMissingBin) continue;
      auto* b = reinterpret_cast<__m256i*>(out + j * bins + k);
      const __m256i v = _mm256_loadu_si256(b);
      // The count's lane is cleared before the packed addition, so that no
      // integer is ever read as a double.
      const __m256d sums = _mm256_add_pd(_mm256_blend_pd(_mm256_castsi256_pd(v), zero, 0b0001), add);
      const __m256d count = _mm256_castsi256_pd(_mm256_add_epi64(v, one));
      _mm256_storeu_si256(b, _mm256_castpd_si256(_mm256_blend_pd(sums, count, 0b0001)));
    }
  }
}
#endif

template <class Id>
void accumulate_direct(const SplitSearchContext& ctx, std::size_t block, std::span<const Id> rows,
                       std::uint32_t bins, const double* targets, const double* weights, const double* packed,
                       BinStats* out) {
  const std::uint16_t* codes = ctx.codes.data() + block * ctx.n_rows * W;
  const bool complete = block < ctx.complete_blocks.size() && ctx.complete_blocks[block];
  const std::size_t width = std::min<std::size_t>(W, ctx.n_features - block * W);
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    if (complete) return accumulate_direct_avx2<false>(codes, rows, bins, targets, weights, packed, width, out);
    return accumulate_direct_avx2<true>(codes, rows, bins, targets, weights, packed, width, out);
  }
#endif
  if (complete) return accumulate_direct_base<false>(codes, rows, bins, targets, weights, packed, width, out);
  accumulate_direct_base<true>(codes, rows, bins, targets, weights, packed, width, out);
}

// One work unit: the rows of one chunk into one block of features, added into
// that block's entries of `out`. `out` starts zeroed, so adding the block's
// sums to it gives the sums a direct accumulation would.
template <class Id>
void accumulate_unit(const SplitSearchContext& ctx, std::size_t block, std::span<const Id> rows,
                     std::uint32_t bins, const double* targets, const double* weights, const double* packed,
                     BinStats* out) {
  const std::size_t first = block * W;
  const std::size_t width = std::min<std::size_t>(W, ctx.n_features - first);
  std::size_t used_bins = 0;
  for (std::size_t j = 0; j < width; ++j) used_bins += ctx.used_bins(first + j);
  if (rows.size() < used_bins)
    return accumulate_direct(ctx, block, rows, bins, targets, weights, packed, out + first * bins);
  BinAcc* acc = block_scratch(W * bins);
  clear_block_bins(ctx, block, bins, acc);
  accumulate_block(ctx, block, rows, bins, targets, weights, packed, acc);
  for (std::size_t j = 0; j < width; ++j) {
    BinStats* dst = out + (first + j) * bins;
    const BinAcc* src = acc + j * bins;
    const std::uint32_t used = ctx.used_bins(first + j);
    for (std::uint32_t k = 0; k < used; ++k) {
      if (src[k].count == 0.0) continue;
      dst[k].count += static_cast<std::uint64_t>(src[k].count);
      dst[k].sum_w += src[k].w;
      dst[k].sum_wy += src[k].wy;
      dst[k].sum_wy2 += src[k].wy2;
    }
  }
}

// Below this many code reads a node's blocks run on the calling task.
constexpr std::size_t kParallelBlockWork = 65536;

}  // namespace

// The histogram of one node is larger than a core's cache for wide data, and
// the scattered updates of a single pass then miss on nearly every entry.
// Features are taken in blocks whose slice of the histogram stays in cache,
// one pass over the node's rows per block; every bin still receives its rows
// in row order, so the sums are those of the plain row-major pass.
//
// A large node is cut into pieces by its row count alone, each piece's
// partial histogram added into the node's in piece order, so its sums are
// the same on any number of threads.
template <class Id>
void accumulate_rows(const SplitSearchContext& ctx, std::span<const Id> rows, std::uint32_t bins,
                     std::span<const double> targets, std::span<const double> weights, std::span<BinStats> hist,
                     const Histogram* parent, Histogram* sibling) {
  const std::size_t size = static_cast<std::size_t>(ctx.n_features) * bins;
  VL_ASSERT(hist.size() >= size, "histogram smaller than n_features x bins");
  VL_ASSERT(bins >= ctx.bins, "histogram stride below the codes' bin count");
  VL_ASSERT(!sibling || parent, "sibling histogram without its parent");
  auto check_rows = [&](std::span<const Id> part) {
    for (const Id r : part)
      VL_ASSERT(r < targets.size() && r < weights.size() && r < ctx.n_rows,
                "histogram row outside targets, weights or codes");
  };
  const std::size_t blocks = (ctx.n_features + W - 1) / W;
  const double* y = targets.data();
  const double* w = weights.data();
  if (!(ctx.all_features_binned && rows.size() >= kParallelHistogramRows)) {
    check_rows(rows);
    std::vector<double> packed;
    if (worth_packing(rows, blocks)) {
      packed.resize(2 * rows.size());
      pack_rows(rows, y, w, packed.data());
    }
    const double* p = packed.empty() ? nullptr : packed.data();
    // One piece: the blocks are disjoint parts of the histogram and may run
    // side by side.
    if (rows.size() * ctx.n_features >= kParallelBlockWork && blocks > 1)
      parallel::parallel_for(0, blocks,
                             [&](std::size_t b) { accumulate_unit(ctx, b, rows, bins, y, w, p, hist.data()); });
    else
      for (std::size_t b = 0; b < blocks; ++b) accumulate_unit(ctx, b, rows, bins, y, w, p, hist.data());
    if (sibling) subtract_from_parent(ctx, bins, hist, *parent, *sibling);
    return;
  }
  const std::size_t piece = histogram_piece_rows(rows.size());
  const std::size_t pieces = (rows.size() + piece - 1) / piece;
  // The pieces run a wave at a time, as many as the pool has threads, and
  // each wave's partials are added in before the next wave: the additions
  // are those of one merge of every piece in order, while only one wave's
  // partials are held.
  const std::size_t wave = std::min(pieces, std::max<std::size_t>(1, parallel::current_concurrency()));
  // Each piece checks its own rows and packs them for its block passes, then
  // fills its partial histogram block by block in place: a block pass zeroes
  // its entries while they are in cache and adds the piece's rows. The
  // histogram is only written by the merges.
  std::unique_ptr<double[]> packed;
  if (worth_packing(rows, blocks)) packed = std::make_unique_for_overwrite<double[]>(2 * rows.size());
  AccumulationBuffers* pool = ctx.buffers.get();
  std::vector<std::unique_ptr<BinAcc[]>> locals(wave);
  for (auto& local : locals) local = pool ? pool->take(size) : std::make_unique_for_overwrite<BinAcc[]>(size);
  for (std::size_t first = 0; first < pieces; first += wave) {
    const std::size_t count = std::min(wave, pieces - first);
    parallel::parallel_for(0, count, [&](std::size_t k) {
      const std::size_t lo = (first + k) * piece, hi = std::min(rows.size(), lo + piece);
      const auto part = rows.subspan(lo, hi - lo);
      check_rows(part);
      if (packed) pack_rows(part, y, w, packed.get() + 2 * lo);
      const double* p = packed ? packed.get() + 2 * lo : nullptr;
      parallel::parallel_for(0, blocks, [&](std::size_t b) {
        BinAcc* slice = locals[k].get() + b * W * bins;
        clear_block_bins(ctx, b, bins, slice);
        accumulate_block(ctx, b, part, bins, y, w, p, slice);
      });
    });
    const bool last = first + count == pieces;
    merge_piece_histograms(ctx, std::span<const std::unique_ptr<BinAcc[]>>(locals).first(count), bins, hist,
                           parent, last ? sibling : nullptr);
  }
  if (pool)
    for (auto& local : locals) pool->give(std::move(local), size);
}

template void accumulate_rows(const SplitSearchContext&, std::span<const std::uint32_t>, std::uint32_t,
                              std::span<const double>, std::span<const double>, std::span<BinStats>,
                              const Histogram*, Histogram*);
template void accumulate_rows(const SplitSearchContext&, std::span<const std::uint64_t>, std::uint32_t,
                              std::span<const double>, std::span<const double>, std::span<BinStats>,
                              const Histogram*, Histogram*);

}  // namespace venlora::core
