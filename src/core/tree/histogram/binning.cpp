#include "core/tree/histogram/histogram.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "core/tree/candidates/spatial.hpp"
#include "core/tree/histogram/accumulation.hpp"
#include "core/tree/histogram/row_partition.hpp"
#include "core/tree/value_order.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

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

}  // namespace venlora::core
