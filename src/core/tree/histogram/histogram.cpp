#include "core/tree/histogram/histogram.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/tree/candidates/spatial.hpp"
#include "core/tree/histogram/row_partition.hpp"
#include "core/tree/value_order.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

// Working bin of the accumulation: the count is kept as a double, exact far
// beyond any row count, so that adding a row is two packed additions. Each
// field still receives the same values in the same order as a BinStats would.
struct alignas(32) BinAcc {
  double count, w, wy, wy2;
};

// Chunk-local histograms of the parallel accumulation, and the node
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

namespace {

// Ascending sort of finite doubles by an LSD radix sort on keys that order like
// the IEEE total order. Binning sorts every column of the matrix once per fit,
// where a comparison sort dominated the preparation.
constexpr unsigned kRadixBits = 11;
constexpr std::size_t kRadixBuckets = std::size_t{1} << kRadixBits;
constexpr unsigned kRadixPasses = (64 + kRadixBits - 1) / kRadixBits;

inline std::uint64_t order_key(double x) { return total_order_key(x); }
inline double key_value(std::uint64_t k) { return total_order_value(k); }

void radix_sort_values(std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < 256) {
    std::sort(values.begin(), values.end());
    return;
  }
  std::vector<std::uint64_t> keys(n), scratch(n);
  std::vector<std::array<std::uint32_t, kRadixBuckets>> counts(kRadixPasses);
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = order_key(values[i]);
    keys[i] = k;
    for (unsigned p = 0; p < kRadixPasses; ++p) ++counts[p][(k >> (p * kRadixBits)) & (kRadixBuckets - 1)];
  }
  for (unsigned p = 0; p < kRadixPasses; ++p) {
    auto& c = counts[p];
    const std::uint64_t first_digit = (keys[0] >> (p * kRadixBits)) & (kRadixBuckets - 1);
    if (c[first_digit] == n) continue;  // every key shares this digit
    std::uint32_t offset = 0;
    for (auto& v : c) {
      const std::uint32_t k = v;
      v = offset;
      offset += k;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = keys[i];
      scratch[c[(k >> (p * kRadixBits)) & (kRadixBuckets - 1)]++] = k;
    }
    keys.swap(scratch);
  }
  for (std::size_t i = 0; i < n; ++i) values[i] = key_value(keys[i]);
}

// Ascending sort of finite doubles by value buckets: a bucket index that never
// decreases as the value grows (an affine map of [lo, hi], truncated), one
// counting pass and one scatter by bucket, then each bucket sorted the same way
// on its own. At most kSortBuckets buckets per level keep the scatter's write
// streams in cache, and the levels below the first run on ranges that fit in
// cache too. Ranges the map cannot spread (skewed data past a few levels, a
// range wider than the largest double) fall back to the radix sort.
constexpr std::size_t kSortBuckets = 1024;
constexpr unsigned kSortLevels = 4;

void insertion_sort(double* first, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    const double v = first[i];
    std::size_t j = i;
    for (; j > 0 && v < first[j - 1]; --j) first[j] = first[j - 1];
    first[j] = v;
  }
}

void bucket_sort_range(double* first, std::size_t n, double* scratch, unsigned level,
                       std::vector<double>& fallback) {
  if (n <= 32) {
    insertion_sort(first, n);
    return;
  }
  double lo = first[0], hi = first[0];
  for (std::size_t i = 1; i < n; ++i) {
    lo = first[i] < lo ? first[i] : lo;
    hi = first[i] > hi ? first[i] : hi;
  }
  if (!(hi > lo)) return;  // all equal
  const std::size_t buckets = std::min(kSortBuckets, n / 4);
  const double scale = static_cast<double>(buckets) / (hi - lo);
  if (level >= kSortLevels || buckets < 2 || !std::isfinite(scale) || !(scale > 0.0)) {
    if (n <= 4096) {
      std::sort(first, first + n);
    } else {
      fallback.assign(first, first + n);
      radix_sort_values(fallback);
      std::copy(fallback.begin(), fallback.end(), first);
    }
    return;
  }
  const double top = static_cast<double>(buckets - 1);
  auto bucket_of = [&](double x) {
    const double b = (x - lo) * scale;
    return static_cast<std::size_t>(b < top ? b : top);
  };
  std::array<std::uint32_t, kSortBuckets + 1> start;
  std::fill_n(start.begin(), buckets + 1, 0u);
  for (std::size_t i = 0; i < n; ++i) ++start[bucket_of(first[i]) + 1];
  for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  {
    std::array<std::uint32_t, kSortBuckets> next;
    std::copy_n(start.begin(), buckets, next.begin());
    for (std::size_t i = 0; i < n; ++i) {
      const double x = first[i];
      scratch[next[bucket_of(x)]++] = x;
    }
  }
  std::copy_n(scratch, n, first);
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::size_t count = start[b + 1] - start[b];
    if (count >= 2) bucket_sort_range(first + start[b], count, scratch + start[b], level + 1, fallback);
  }
}

void bucket_sort_values(std::vector<double>& values, std::vector<double>& scratch) {
  const std::size_t n = values.size();
  if (n < 256) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (scratch.size() < n) scratch.resize(n);
  std::vector<double> fallback;
  bucket_sort_range(values.data(), n, scratch.data(), 0, fallback);
}

// Bin codes through a table: cells of equal width over the thresholds' range
// give, for every value in a cell, a first guess that no threshold below it
// can exceed; a short scan finishes the count of thresholds below the value.
// The result is exactly the number of thresholds strictly below the value.
class BinCoder {
 public:
  explicit BinCoder(std::span<const double> thresholds) : t_(thresholds) {
    const std::size_t m = t_.size();
    if (m < 8) return;
    lo_ = t_.front();
    const double span = t_.back() - lo_;
    const std::size_t cells = 4 * m;
    // An infinite sentinel ends every scan without a bound check.
    padded_.assign(t_.begin(), t_.end());
    padded_.push_back(std::numeric_limits<double>::infinity());
    scale_ = static_cast<double>(cells) / span;
    if (!std::isfinite(scale_) || !(scale_ > 0.0)) return;
    top_ = static_cast<double>(cells - 1);
    first_.assign(cells + 1, 0);
    // first_[c] = the first threshold whose cell is at least c.
    std::size_t idx = 0;
    for (std::size_t c = 0; c <= cells; ++c) {
      while (idx < m && cell(t_[idx]) < c) ++idx;
      first_[c] = static_cast<std::uint32_t>(idx);
    }
  }

  std::uint16_t operator()(double x) const {
    if (first_.empty()) return bin_code(x, t_);
    if (!(x - x == 0.0)) return kMissingBin;
    if (!(x > lo_)) return 0;
    // A threshold in an earlier cell than x is below x, since cells never
    // decrease with the value.
    // Cells hold a quarter of a threshold on average: one step without a
    // branch settles nearly every value, the loop the rest.
    const double* t = padded_.data();
    std::size_t idx = first_[cell(x)];
    idx += t[idx] < x ? 1 : 0;
    while (t[idx] < x) ++idx;
    return static_cast<std::uint16_t>(idx);
  }

 private:
  std::size_t cell(double x) const {
    const double c = (x - lo_) * scale_;
    return static_cast<std::size_t>(c > 0.0 ? (c < top_ ? c : top_) : 0.0);
  }

  std::span<const double> t_;
  std::vector<double> padded_;
  double lo_ = 0.0, scale_ = 0.0, top_ = 0.0;
  std::vector<std::uint32_t> first_;
};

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

std::size_t used_entries(const SplitSearchContext& ctx) {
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

// Adds the rows of the list into the working bins of one feature block
// (feature j of the block at entries j * bins ...), reading each row's codes
// of the block as one group. Without kCheck every code of the block is known
// to be a real bin.
template <bool kCheck, class Id>
void accumulate_block_base(const std::uint16_t* block_codes, std::span<const Id> rows, std::uint32_t bins,
                           const double* targets, const double* weights, BinAcc* acc) {
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const std::uint64_t ahead = rows[i + kAhead];
      __builtin_prefetch(block_codes + ahead * W);
      __builtin_prefetch(targets + ahead);
      __builtin_prefetch(weights + ahead);
    }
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
    // Child nodes gather scattered rows: fetch a few rows ahead. A run of
    // consecutive rows (a root) is read in order and needs neither.
    if (kSource != RowSource::Run && i + kAhead < n) {
      const std::uint64_t ahead = rows[i + kAhead];
      __builtin_prefetch(block_codes + ahead * W);
      if (kSource == RowSource::Gather) {
        __builtin_prefetch(targets + ahead);
        __builtin_prefetch(weights + ahead);
      }
    }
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

// One work unit: the rows of one chunk into one block of features, added into
// that block's entries of `out`. `out` starts zeroed, so adding the block's
// sums to it gives the sums a direct accumulation would.
template <class Id>
void accumulate_unit(const SplitSearchContext& ctx, std::size_t block, std::span<const Id> rows,
                     std::uint32_t bins, const double* targets, const double* weights, const double* packed,
                     BinStats* out) {
  const std::size_t first = block * W;
  const std::size_t width = std::min<std::size_t>(W, ctx.n_features - first);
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

// The histogram of one node is larger than a core's cache for wide data, and
// the scattered updates of a single pass then miss on nearly every entry.
// Features are taken in blocks whose slice of the histogram stays in cache,
// one pass over the node's rows per block; every bin still receives its rows
// in row order, so the sums are those of the plain row-major pass.
// With `sibling` given (sized at most the parent's and the histogram's
// length), it is set to parent - histogram entry by entry once the histogram
// is complete.
template <class Id>
void accumulate(const SplitSearchContext& ctx, std::span<const Id> rows, std::uint32_t bins,
                std::span<const double> targets, std::span<const double> weights, std::span<BinStats> hist,
                bool allow_parallel, const Histogram* parent = nullptr, Histogram* sibling = nullptr) {
  const std::size_t size = static_cast<std::size_t>(ctx.n_features) * bins;
  VL_ASSERT(hist.size() >= size, "histogram smaller than n_features x bins");
  VL_ASSERT(bins >= ctx.bins, "histogram stride below the codes' bin count");
  auto check_rows = [&](std::span<const Id> part) {
    for (const Id r : part)
      VL_ASSERT(r < targets.size() && r < weights.size() && r < ctx.n_rows,
                "histogram row outside targets, weights or codes");
  };
  const std::size_t blocks = (ctx.n_features + W - 1) / W;
  const double* y = targets.data();
  const double* w = weights.data();
  if (!(allow_parallel && ctx.all_features_binned && rows.size() >= kParallelHistogramRows)) {
    check_rows(rows);
    std::vector<double> packed;
    if (worth_packing(rows, blocks)) {
      packed.resize(2 * rows.size());
      pack_rows(rows, y, w, packed.data());
    }
    const double* p = packed.empty() ? nullptr : packed.data();
    // One chunk: the blocks are disjoint parts of the histogram and may run
    // side by side.
    if (rows.size() * ctx.n_features >= kParallelBlockWork && blocks > 1)
      parallel::parallel_for(0, blocks,
                             [&](std::size_t b) { accumulate_unit(ctx, b, rows, bins, y, w, p, hist.data()); });
    else
      for (std::size_t b = 0; b < blocks; ++b) accumulate_unit(ctx, b, rows, bins, y, w, p, hist.data());
    if (sibling) {
      Histogram& out = *sibling;
      auto subtract = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i] = (*parent)[i] - hist[i];
      };
      if (out.size() == size) {
        // Entries past a feature's bins are zero on both sides.
        if (used_entries(ctx) >= 8192)
          parallel::parallel_for(0, ctx.n_features, [&](std::size_t f) {
            subtract(f * bins, f * bins + ctx.used_bins(f));
          });
        else
          for_used_bin_ranges(ctx, bins, subtract);
      } else {
        parallel::parallel_chunks(0, out.size(), 8192, subtract);
      }
    }
    return;
  }
  const std::size_t threads = std::max<std::size_t>(1, parallel::current_concurrency());
  const std::size_t chunk = std::max<std::size_t>(kMinHistogramChunk, rows.size() / threads);
  const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
  // Each chunk checks its own rows and packs them for its block passes, then
  // fills its partial histogram block by block in place: a block pass zeroes
  // its entries while they are in cache and adds the chunk's rows. The
  // histogram is only written by the merge, after every chunk has passed.
  std::unique_ptr<double[]> packed;
  if (worth_packing(rows, blocks)) packed = std::make_unique_for_overwrite<double[]>(2 * rows.size());
  AccumulationBuffers* pool = ctx.buffers.get();
  std::vector<std::unique_ptr<BinAcc[]>> locals(chunks);
  for (auto& local : locals) local = pool ? pool->take(size) : std::make_unique_for_overwrite<BinAcc[]>(size);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    const std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk);
    const auto part = rows.subspan(lo, hi - lo);
    check_rows(part);
    if (packed) pack_rows(part, y, w, packed.get() + 2 * lo);
    const double* p = packed ? packed.get() + 2 * lo : nullptr;
    parallel::parallel_for(0, blocks, [&](std::size_t b) {
      BinAcc* slice = locals[c].get() + b * W * bins;
      clear_block_bins(ctx, b, bins, slice);
      accumulate_block(ctx, b, part, bins, y, w, p, slice);
    });
  });
  // Merge in chunk order so the sums do not depend on scheduling; the merge is
  // split over disjoint entry ranges, each still adding the chunks in order.
  // A sibling asked for is the parent minus the merged entries, taken while
  // they are in cache. Only the bins each feature uses hold sums.
  const std::size_t sibling_size = sibling ? sibling->size() : 0;
  parallel::parallel_for(0, ctx.n_features, [&](std::size_t f) {
    const std::size_t lo = f * bins, hi = lo + ctx.used_bins(f);
    for (const auto& local : locals)
      for (std::size_t i = lo; i < hi; ++i) {
        const BinAcc& a = local[i];
        hist[i].count += static_cast<std::uint64_t>(a.count);
        hist[i].sum_w += a.w;
        hist[i].sum_wy += a.wy;
        hist[i].sum_wy2 += a.wy2;
      }
    for (std::size_t i = lo; i < std::min(hi, sibling_size); ++i) (*sibling)[i] = (*parent)[i] - hist[i];
  });
  if (sibling)
    for (std::size_t i = size; i < sibling_size; ++i) (*sibling)[i] = (*parent)[i] - hist[i];
  if (pool)
    for (auto& local : locals) pool->give(std::move(local), size);
}

std::vector<double> thresholds_of(std::vector<double>& values, std::uint64_t a, std::vector<double>& scratch) {
  const std::uint64_t n = values.size();
  std::vector<double> out;
  if (a < 2 || n < 2) return out;
  // The values are finite, and ordering -0 against +0 cannot change a threshold
  // (they compare equal, and a sum with either zero is the same), so any
  // ascending numeric sort gives the thresholds of the total order.
  if (n < (std::uint64_t{1} << 32))
    bucket_sort_values(values, scratch);
  else
    std::sort(values.begin(), values.end());
  // The distinct values (the first of every run of equal ones) are only kept
  // when there are at most a of them; otherwise only their number matters.
  std::vector<double> distinct;
  std::uint64_t b = 0;
  for (std::uint64_t i = 0; i < n; ++i)
    if (i == 0 || !(values[i - 1] == values[i])) {
      if (++b <= a) distinct.push_back(values[i]);
    }
  if (b <= a) {
    for (std::uint64_t k = 0; k + 1 < b; ++k) {
      double m = split_midpoint(distinct[k], distinct[k + 1]);
      if (std::isfinite(m)) out.push_back(m);
    }
    return out;
  }
  // Every value equals one of the distinct values, so the test over all of
  // them is the test over the distinct ones.
  const bool equal_width = 10 * b <= n || std::all_of(values.begin(), values.end(), [](double v) {
                             return std::fabs(v - std::trunc(v)) < 1e-12;
                           });
  if (equal_width) {
    double lo = values.front(), hi = values.back();
    if (!std::isfinite(lo) || lo >= hi) return out;
    double s = static_cast<double>(a) / (hi - lo);
    // A range wider than the largest double would make every candidate infinite;
    // step by the difference of the scaled ends instead.
    const bool overflow = !std::isfinite(hi - lo);
    const double step = hi / static_cast<double>(a) - lo / static_cast<double>(a);
    for (std::uint64_t i = 1; i < a; ++i) {
      double t = overflow ? lo + static_cast<double>(i) * step : static_cast<double>(i) / s + lo;
      // Rounding may repeat a candidate on a very narrow range; thresholds stay strictly ascending.
      if (t < hi && (out.empty() || t > out.back())) out.push_back(t);
    }
    return out;
  }
  const std::vector<double>& x = values;
  for (std::uint64_t j = 1; j < a; ++j) {
    std::uint64_t p = (n * j < a) ? 1 : std::min<std::uint64_t>((n * j) / a, n - 1);
    while (p < n && x[p - 1] == x[p]) ++p;
    if (p >= n) break;
    double t = split_midpoint(x[p - 1], x[p]);
    if (out.empty() || t > out.back()) out.push_back(t);
  }
  return out;
}

}  // namespace

std::vector<double> compute_bin_thresholds(std::vector<double> values, std::uint64_t a) {
  std::vector<double> scratch;
  return thresholds_of(values, a, scratch);
}

std::optional<std::vector<std::uint64_t>> presorted_feature_rows(const Dataset& d, std::uint64_t c) {
  std::vector<std::pair<double, std::uint64_t>> entries;
  entries.reserve(d.n_rows());
  const auto values = d.values();
  const std::uint64_t nc = d.n_cols();
  for (std::uint64_t r = 0; r < d.n_rows(); ++r) {
    double v = values[r * nc + c];
    if (std::isfinite(v)) entries.emplace_back(v, r);
  }
  if (entries.empty()) return std::nullopt;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return value_row_less(a.first, a.second, b.first, b.second);
  });
  std::vector<std::uint64_t> rows(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) rows[i] = entries[i].second;
  return rows;
}

std::vector<std::uint16_t> column_bin_codes(const Dataset& d, std::uint64_t c, std::uint64_t begin, std::uint64_t end,
                                            std::span<const double> thresholds) {
  std::vector<std::uint16_t> out;
  out.reserve(end - begin);
  const auto values = d.values();
  const BinCoder code_of(thresholds);
  for (std::uint64_t r = begin; r < end; ++r) out.push_back(code_of(values[r * d.n_cols() + c]));
  return out;
}

SplitSearchContext prepare_split_search(const Dataset& d, std::span<const SplitterKind> splitters) {
  SplitSearchContext ctx;
  ctx.n_features = d.n_cols();
  ctx.diagonal_orders = presort_diagonal_projections(d, splitters);
  bool exact = false;
  for (const auto& s : splitters) {
    if (s.is_exact_axis()) exact = true;
    if (const auto* h = std::get_if<AxisHistogramSplitter>(&s.value); h && !ctx.histogram_enabled) {
      ctx.histogram_enabled = true;
      ctx.bins = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h->bins, 2, 1024));
    }
  }
  const std::uint64_t nf = d.n_cols(), n = d.n_rows();
  if (exact) {
    ctx.presorted_rows.resize(nf);
    parallel::parallel_for(0, nf, [&](std::size_t c) { ctx.presorted_rows[c] = presorted_feature_rows(d, c); });
    // The trees' orders of the exact scan reuse their buffers through the fit.
    ctx.row_buffers = std::make_shared<RowBufferPool>();
    if (n < kNarrowRowLimit && nf != 0 && n <= kMaxOrderedCells / nf) {
      ctx.columns.resize(n * nf);
      const auto values = d.values();
      parallel::parallel_for(0, nf, [&](std::size_t c) {
        for (std::uint64_t r = 0; r < n; ++r) ctx.columns[c * n + r] = values[r * nf + c];
      });
    }
  }
  if (!ctx.histogram_enabled) return ctx;
  ctx.binned_columns.resize(nf);
  // Columns are read in groups as wide as a cache line of values: one pass over
  // the rows gathers the whole group, where a pass per column would read every
  // line once per column. Groups run two at a time, and so do the columns of
  // each group (sorting a copy of the finite values for the thresholds, then
  // coding), so that the threads stay busy up to the last column. The
  // sort's working vectors come from a shared stack, faulted in once per fit.
  constexpr std::uint64_t kColumnGroup = 8;
  struct ColumnScratch {
    std::vector<double> finite, sort;
  };
  std::mutex scratch_mutex;
  std::vector<std::unique_ptr<ColumnScratch>> scratch_stack;
  const auto values = d.values();
  std::vector<std::uint8_t> column_complete(nf, 0);
  auto bin_column = [&](std::uint64_t c, const std::vector<double>& column) {
    std::unique_ptr<ColumnScratch> sc;
    {
      std::lock_guard lock(scratch_mutex);
      if (!scratch_stack.empty()) {
        sc = std::move(scratch_stack.back());
        scratch_stack.pop_back();
      }
    }
    if (!sc) sc = std::make_unique<ColumnScratch>();
    std::vector<double>& finite = sc->finite;
    finite.clear();
    finite.reserve(n);
    for (double v : column)
      if (std::isfinite(v)) finite.push_back(v);
    auto thresholds = thresholds_of(finite, ctx.bins, sc->sort);
    if (!thresholds.empty()) {
      BinnedColumn col;
      col.codes.resize(n);
      const BinCoder code_of(thresholds);
      std::uint16_t top = 0;
      for (std::uint64_t r = 0; r < n; ++r) {
        const std::uint16_t k = code_of(column[r]);
        col.codes[r] = k;
        top = k > top ? k : top;
      }
      column_complete[c] = top < ctx.bins ? 1 : 0;
      col.bin_count = static_cast<std::uint32_t>(thresholds.size() + 1);
      col.thresholds = std::move(thresholds);
      ctx.binned_columns[c] = std::move(col);
    }
    std::lock_guard lock(scratch_mutex);
    scratch_stack.push_back(std::move(sc));
  };
  // Two groups at a time bound the gathered copies to twice a group's values.
  constexpr std::uint64_t kGroupsAtOnce = 2;
  const std::uint64_t groups = (nf + kColumnGroup - 1) / kColumnGroup;
  for (std::uint64_t wave = 0; wave < groups; wave += kGroupsAtOnce) {
    parallel::parallel_for(wave, std::min(groups, wave + kGroupsAtOnce), [&](std::size_t group) {
      const std::uint64_t c0 = group * kColumnGroup, g = std::min(kColumnGroup, nf - c0);
      std::vector<std::vector<double>> group_values(g);
      for (auto& column : group_values) column.resize(n);
      parallel::parallel_chunks(0, n, 65536, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t r = lo; r < hi; ++r) {
          const double* row = values.data() + r * nf + c0;
          for (std::uint64_t j = 0; j < g; ++j) group_values[j][r] = row[j];
        }
      });
      parallel::parallel_for(0, g, [&](std::size_t j) {
        if (!d.is_sparse_set_feature(c0 + j)) bin_column(c0 + j, group_values[j]);
      });
    });
  }
  scratch_stack.clear();
  ctx.bin_counts.assign(nf, 0);
  for (std::uint64_t c = 0; c < nf; ++c)
    if (ctx.binned_columns[c]) {
      ctx.histogram_feature_indices.push_back(c);
      ctx.bin_counts[c] = ctx.binned_columns[c]->bin_count;
    }
  ctx.all_features_binned = ctx.histogram_feature_indices.size() == nf;
  ctx.n_rows = n;
  ctx.buffers = std::make_shared<AccumulationBuffers>();
  if (!ctx.row_buffers) ctx.row_buffers = std::make_shared<RowBufferPool>();
  ctx.buffers->entries = static_cast<std::size_t>(nf) * ctx.bins;
  const std::uint64_t blocks = (nf + kCodeBlockWidth - 1) / kCodeBlockWidth;
  ctx.codes.resize(blocks * n * kCodeBlockWidth);
  ctx.complete_blocks.assign(blocks, 0);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    bool complete = true;
    for (std::uint64_t j = 0; j < kCodeBlockWidth; ++j) {
      const std::uint64_t f = b * kCodeBlockWidth + j;
      complete = complete && f < nf && column_complete[f];
    }
    ctx.complete_blocks[b] = complete ? 1 : 0;
  }
  // The block matrix is written by row ranges, each range of every block by
  // one task, so no two tasks share a cache line of it.
  parallel::parallel_chunks(0, n, 16384, [&](std::size_t lo, std::size_t hi) {
    for (std::uint64_t b = 0; b < blocks; ++b) {
      std::uint16_t* out = ctx.codes.data() + b * n * kCodeBlockWidth;
      for (std::uint64_t j = 0; j < kCodeBlockWidth; ++j) {
        const std::uint64_t f = b * kCodeBlockWidth + j;
        const auto* column = f < nf && ctx.binned_columns[f] ? &*ctx.binned_columns[f] : nullptr;
        if (!column) {
          for (std::size_t r = lo; r < hi; ++r) out[r * kCodeBlockWidth + j] = kMissingBin;
          continue;
        }
        const std::uint16_t* codes = column->codes.data();
        for (std::size_t r = lo; r < hi; ++r) out[r * kCodeBlockWidth + j] = codes[r];
      }
    }
  });
  return ctx;
}

Histogram take_histogram(const SplitSearchContext& context, std::size_t size, bool zeroed) {
  AccumulationBuffers* pool = context.buffers.get();
  if (pool && size == pool->entries) {
    Histogram out;
    {
      std::lock_guard lock(pool->mutex);
      if (!pool->histograms.empty()) {
        out = std::move(pool->histograms.back());
        pool->histograms.pop_back();
      }
    }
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
  if (!pool || histogram.size() != pool->entries) return;
  std::lock_guard lock(pool->mutex);
  pool->histograms.push_back(std::move(histogram));
}

void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint64_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram) {
  accumulate(context, rows, bins, targets, weights, histogram, true);
}

void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint32_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram) {
  accumulate(context, rows, bins, targets, weights, histogram, true);
}

namespace {

template <class Id>
std::pair<std::optional<Histogram>, std::optional<Histogram>> child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const Id> left_rows,
    std::span<const Id> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent) {
  if (smaller == SmallerChild::Neither || parent == nullptr) return {std::nullopt, std::nullopt};
  VL_ASSERT(prepared.has_value(), "stats allocated for smaller child");
  Histogram small = std::move(*prepared);
  // The subtraction writes every entry of the sibling.
  Histogram sibling = take_histogram(context, std::min(parent->size(), small.size()), false);
  accumulate(context, smaller == SmallerChild::Left ? left_rows : right_rows, bins, targets, weights,
             std::span<BinStats>(small), true, parent, &sibling);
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
