/*
 * Turns a feature matrix into the sorted row lists and bin codes that split search reads, then
 * sums rows into per-bin statistics and divides a node's rows by bin. prepare_split_search fills
 * the SplitSearchContext that the node functions take, so it has to run first. Codes are kept
 * twice: by column for partition_rows_by_bin and by row for the accumulation. A histogram is laid
 * out feature by feature, with bin c of feature f at entry f * bins + c. Large nodes run in
 * parallel, but only when every feature is binned.
 */
#include "core/tree/histogram.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "core/tree/candidates/spatial.hpp"
#include "core/tree/value_order.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// Ascending sort of finite doubles by an LSD radix sort on keys that order like
// the IEEE total order. Binning sorts every column of the matrix once per fit,
// where a comparison sort dominated the preparation.
constexpr unsigned kRadixBits = 11;
constexpr std::size_t kRadixBuckets = std::size_t{1} << kRadixBits;
// Rounded up: 74 / 11 gives 6 passes covering 66 bits, so the last digit, from bit 55, holds only
// the top 9 bits.
constexpr unsigned kRadixPasses = (64 + kRadixBits - 1) / kRadixBits;

inline std::uint64_t order_key(double x) { return total_order_key(x); }
inline double key_value(std::uint64_t k) { return total_order_value(k); }

// Counts and offsets are 32-bit, so the input must have fewer than 2^32 values. One read fills the
// tables of all six digits; they stay valid because a pass reorders the keys without changing how
// often a digit occurs.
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
    // Replaces each count by the start of its bucket in the output: counts 3, 0, 2 become 0, 3, 3.
    for (auto& v : c) {
      const std::uint32_t k = v;
      v = offset;
      offset += k;
    }
    // Walking the keys forwards keeps those with equal digits in their current order. Later passes
    // rely on this stability to preserve the order set by the lower digits.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = keys[i];
      scratch[c[(k >> (p * kRadixBits)) & (kRadixBuckets - 1)]++] = k;
    }
    keys.swap(scratch);
  }
  for (std::size_t i = 0; i < n; ++i) values[i] = key_value(keys[i]);
}

// One row's contribution, computed once and added to every feature's bin.
struct RowStats {
  double w, wy, wy2;
};

// Adds the rows to whatever hist already holds, through raw pointers without bounds checks, so the
// caller checks the rows first. With 3 features and 4 bins, code 1 of feature 2 lands in entry 2 *
// 4 + 1 = 9.
void accumulate_sequential(const SplitSearchContext& ctx, std::span<const std::uint64_t> rows, std::uint32_t bins,
                           const double* targets, const double* weights, BinStats* hist) {
  const std::uint64_t nf = ctx.n_features;
  const std::uint16_t* codes = ctx.codes.data();
  const std::size_t n = rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Child nodes gather scattered rows: fetch a few rows ahead.
    if (i + 8 < n) {
      const std::uint64_t ahead = rows[i + 8];
      __builtin_prefetch(codes + ahead * nf);
      __builtin_prefetch(codes + ahead * nf + 32);
      __builtin_prefetch(targets + ahead);
      __builtin_prefetch(weights + ahead);
    }
    const std::uint64_t r = rows[i];
    const double w = weights[r];
    const double y = targets[r];
    const double wy = w * y;
    const double wy2 = y * wy;
    const std::uint16_t* row_codes = codes + r * nf;
    BinStats* block = hist;
    for (std::uint64_t f = 0; f < nf; ++f, block += bins) {
      const std::uint16_t c = row_codes[f];
      // A missing value enters no bin, so a feature's bins can sum to less than the node's total.
      if (c == kMissingBin) continue;
      BinStats& b = block[c];
      b.count += 1;
      b.sum_w += w;
      b.sum_wy += wy;
      b.sum_wy2 += wy2;
    }
  }
}

// Adds into hist without clearing it, so a caller wanting the sums of these rows alone must pass
// zeroed entries. Both paths run check_rows before the unchecked reads of the sequential pass.
void accumulate(const SplitSearchContext& ctx, std::span<const std::uint64_t> rows, std::uint32_t bins,
                std::span<const double> targets, std::span<const double> weights, std::span<BinStats> hist,
                bool allow_parallel) {
  const std::size_t size = static_cast<std::size_t>(ctx.n_features) * bins;
  VL_ASSERT(hist.size() >= size, "histogram smaller than n_features x bins");
  auto check_rows = [&](std::span<const std::uint64_t> part) {
    for (std::uint64_t r : part)
      VL_ASSERT(r < targets.size() && r < weights.size() && (r + 1) * ctx.n_features <= ctx.codes.size(),
                "histogram row outside targets, weights or codes");
  };
  if (!(allow_parallel && ctx.all_features_binned && rows.size() >= kParallelHistogramRows)) {
    check_rows(rows);
    accumulate_sequential(ctx, rows, bins, targets.data(), weights.data(), hist.data());
    return;
  }
  const std::size_t threads = std::max<std::size_t>(1, parallel::current_concurrency());
  // The division rounds down, so there can be one chunk more than threads: when 25000 exceeds
  // kMinHistogramChunk, 100003 rows on 4 threads make four chunks of 25000 and a fifth of 3.
  const std::size_t chunk = std::max<std::size_t>(kMinHistogramChunk, rows.size() / threads);
  const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
  std::vector<Histogram> locals(chunks);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk);
    // Each chunk checks its own rows; the histogram is only written by the
    // merge, after every chunk has passed.
    check_rows(rows.subspan(lo, hi - lo));
    locals[c].assign(size, BinStats{});
    accumulate_sequential(ctx, rows.subspan(lo, hi - lo), bins, targets.data(), weights.data(), locals[c].data());
  });
  // Merge in chunk order so the sums do not depend on scheduling; the merge is
  // split over disjoint entry ranges, each still adding the chunks in order.
  parallel::parallel_chunks(0, size, 4096, [&](std::size_t lo, std::size_t hi) {
    for (const auto& local : locals)
      for (std::size_t i = lo; i < hi; ++i) hist[i] += local[i];
  });
}

}  // namespace

// Returns at most a - 1 strictly ascending thresholds for at most a bins, choosing between three
// rules by the number of distinct values. The input must be finite. The result is empty when a or
// the number of values is below 2, or when all values are equal.
std::vector<double> compute_bin_thresholds(std::vector<double> values, std::uint64_t a) {
  const std::uint64_t n = values.size();
  std::vector<double> out;
  if (a < 2 || n < 2) return out;
  // The values are finite, and ordering -0 against +0 cannot change a threshold
  // (they compare equal, and a sum with either zero is the same), so any
  // ascending numeric sort gives the thresholds of the total order.
  if (n < (std::uint64_t{1} << 32))
    radix_sort_values(values);
  else
    std::sort(values.begin(), values.end());
  std::vector<double> distinct;
  distinct.reserve(n);
  for (double v : values)
    if (distinct.empty() || !(distinct.back() == v)) distinct.push_back(v);
  const std::uint64_t b = distinct.size();
  // Few enough distinct values for each to have its own bin: b of them give up to b - 1 cuts, one
  // between each neighbouring pair.
  if (b <= a) {
    for (std::uint64_t k = 0; k + 1 < b; ++k) {
      double m = split_midpoint(distinct[k], distinct[k + 1]);
      if (std::isfinite(m)) out.push_back(m);
    }
    return out;
  }
  bool integral = std::all_of(distinct.begin(), distinct.end(),
                              [](double v) { return std::fabs(v - std::trunc(v)) < 1e-12; });
  // Heavily repeated or whole-number columns get bins of equal width. For the integers 0 to 10 and
  // a = 5, s is 0.5 and the candidates are 2, 4, 6 and 8.
  if (10 * b <= n || integral) {
    double lo = values.front(), hi = values.back();
    if (!std::isfinite(lo) || lo >= hi) return out;
    double s = static_cast<double>(a) / (hi - lo);
    // A range wider than the largest double would make every candidate infinite;
    // step by the difference of the scaled ends instead.
    const bool overflow = !std::isfinite(hi - lo);
    // Since a is at least 2, each scaled end is at most half the largest double, so their
    // difference stays finite.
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
    // Aims for bins holding equal numbers of rows: with n = 10 and a = 4 the cuts start at p = 2,
    // 5 and 7. A cut inside a run of equal values moves right to the end of the run, since no
    // threshold can separate equals; if the run reaches the last value there is nothing left to
    // cut.
    std::uint64_t p = (n * j < a) ? 1 : std::min<std::uint64_t>((n * j) / a, n - 1);
    while (p < n && x[p - 1] == x[p]) ++p;
    if (p >= n) break;
    double t = split_midpoint(x[p - 1], x[p]);
    // Two positions can slide to the same boundary, which is kept once.
    if (out.empty() || t > out.back()) out.push_back(t);
  }
  return out;
}

// Rows whose value is not finite are left out, so the list can be shorter than the dataset;
// nullopt means that no row has a finite value.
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

// The result is indexed from begin: element 0 is the code of row begin, and end is excluded.
std::vector<std::uint16_t> column_bin_codes(const Dataset& d, std::uint64_t c, std::uint64_t begin, std::uint64_t end,
                                            std::span<const double> thresholds) {
  std::vector<std::uint16_t> out;
  out.reserve(end - begin);
  const auto values = d.values();
  for (std::uint64_t r = begin; r < end; ++r) out.push_back(bin_code(values[r * d.n_cols() + c], thresholds));
  return out;
}

// Entries of columns without bins are left untouched, so the caller must fill row_codes with
// kMissingBin beforehand.
void gather_row_bin_codes(std::uint64_t row, const std::vector<std::optional<BinnedColumn>>& columns,
                          std::span<std::uint16_t> row_codes) {
  for (std::size_t f = 0; f < columns.size() && f < row_codes.size(); ++f)
    if (columns[f]) row_codes[f] = columns[f]->codes[row];
}

SplitSearchContext prepare_split_search(const Dataset& d, std::span<const SplitterKind> splitters) {
  SplitSearchContext ctx;
  ctx.n_features = d.n_cols();
  ctx.diagonal_orders = presort_diagonal_projections(d, splitters);
  bool exact = false;
  for (const auto& s : splitters) {
    if (s.is_exact_axis()) exact = true;
    // Only the first histogram splitter sets the bin count; later ones are ignored. The clamp
    // turns a request for 1 bin into 2 and one for 5000 into 1024.
    if (const auto* h = std::get_if<AxisHistogramSplitter>(&s.value); h && !ctx.histogram_enabled) {
      ctx.histogram_enabled = true;
      ctx.bins = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h->bins, 2, 1024));
    }
  }
  const std::uint64_t nf = d.n_cols(), n = d.n_rows();
  if (exact) {
    ctx.presorted_rows.resize(nf);
    parallel::parallel_for(0, nf, [&](std::size_t c) { ctx.presorted_rows[c] = presorted_feature_rows(d, c); });
  }
  if (!ctx.histogram_enabled) return ctx;
  ctx.binned_columns.resize(nf);
  // Columns are read in groups as wide as a cache line of values: one pass over
  // the rows gathers the whole group, instead of one strided pass per column.
  constexpr std::uint64_t kColumnGroup = 8;
  const auto values = d.values();
  std::vector<std::vector<double>> group_values(std::min(kColumnGroup, nf));
  // With 20 features the groups are 8, 8 and 4 wide. The buffers are reused, and each pass
  // overwrites all n values of the columns it uses.
  for (std::uint64_t c0 = 0; c0 < nf; c0 += kColumnGroup) {
    const std::uint64_t g = std::min(kColumnGroup, nf - c0);
    for (std::uint64_t j = 0; j < g; ++j) group_values[j].resize(n);
    parallel::parallel_chunks(0, n, 16384, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t r = lo; r < hi; ++r) {
        const double* row = values.data() + r * nf + c0;
        for (std::uint64_t j = 0; j < g; ++j) group_values[j][r] = row[j];
      }
    });
    parallel::parallel_for(0, g, [&](std::size_t j) {
      const std::uint64_t c = c0 + j;
      // Sparse-set features get no bins, so a dataset with one of them never sets
      // all_features_binned.
      if (d.is_sparse_set_feature(c)) return;
      const std::vector<double>& column = group_values[j];
      std::vector<double> finite;
      finite.reserve(n);
      for (double v : column)
        if (std::isfinite(v)) finite.push_back(v);
      auto thresholds = compute_bin_thresholds(std::move(finite), ctx.bins);
      // A column with no threshold, such as a constant one, cannot be split and stays without
      // bins.
      if (thresholds.empty()) return;
      BinnedColumn col;
      col.codes.resize(n);
      for (std::uint64_t r = 0; r < n; ++r) col.codes[r] = bin_code(column[r], thresholds);
      // The size must be read before the thresholds are moved away on the next line.
      col.bin_count = static_cast<std::uint32_t>(thresholds.size() + 1);
      col.thresholds = std::move(thresholds);
      ctx.binned_columns[c] = std::move(col);
    });
  }
  for (std::uint64_t c = 0; c < nf; ++c)
    if (ctx.binned_columns[c]) ctx.histogram_feature_indices.push_back(c);
  // Starting from kMissingBin makes the accumulation skip columns without bins.
  ctx.codes.assign(n * nf, kMissingBin);
  parallel::parallel_chunks(0, n, 4096, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t r = lo; r < hi; ++r)
      gather_row_bin_codes(r, ctx.binned_columns, std::span<std::uint16_t>(ctx.codes).subspan(r * nf, nf));
  });
  ctx.all_features_binned = ctx.histogram_feature_indices.size() == nf;
  return ctx;
}

void accumulate_node_histogram(const SplitSearchContext& context, std::span<const std::uint64_t> rows,
                               std::uint32_t bins, std::span<const double> targets, std::span<const double> weights,
                               std::span<BinStats> histogram) {
  accumulate(context, rows, bins, targets, weights, histogram, true);
}

// Sums only the child named by smaller and obtains the other as parent minus that child, which
// holds only if parent covers exactly the rows of both children. The histogram in prepared must
// arrive zeroed, because accumulate adds to it. The pair is in left, right order whichever child
// was summed; without a parent or a choice both are empty.
std::pair<std::optional<Histogram>, std::optional<Histogram>> build_child_histograms(
    SmallerChild smaller, std::optional<Histogram> prepared, std::span<const std::uint64_t> left_rows,
    std::span<const std::uint64_t> right_rows, const SplitSearchContext& context, std::uint32_t bins,
    std::span<const double> targets, std::span<const double> weights, const Histogram* parent) {
  if (smaller == SmallerChild::Neither || parent == nullptr) return {std::nullopt, std::nullopt};
  VL_ASSERT(prepared.has_value(), "stats allocated for smaller child");
  Histogram small = std::move(*prepared);
  accumulate(context, smaller == SmallerChild::Left ? left_rows : right_rows, bins, targets, weights, small, true);
  Histogram sibling(std::min(parent->size(), small.size()));
  for (std::size_t i = 0; i < sibling.size(); ++i) sibling[i] = (*parent)[i] - small[i];
  if (smaller == SmallerChild::Left) return {std::move(small), std::move(sibling)};
  return {std::move(sibling), std::move(small)};
}

// Rows with a code up to and including bin go left; higher codes and missing values go right. Both
// paths keep the input order on each side, and the hints only reserve memory.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> partition_rows_by_bin(
    const SplitSearchContext& context, std::span<const std::uint64_t> rows, const BinnedColumn& column,
    std::uint32_t bin, std::uint64_t left_hint, std::uint64_t right_hint) {
  const std::uint16_t* codes = column.codes.data();
  auto check_rows = [&](std::span<const std::uint64_t> part) {
    for (std::uint64_t r : part) VL_ASSERT(r < column.codes.size(), "partition row outside the column's codes");
  };
  auto goes_left = [&](std::uint64_t r) {
    std::uint16_t c = codes[r];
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
  const std::size_t chunks = (rows.size() + chunk - 1) / chunk;
  std::vector<std::size_t> left_counts(chunks, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk), k = 0;
    // The counting pass checks the rows, before anything is scattered.
    check_rows(rows.subspan(lo, hi - lo));
    for (std::size_t i = lo; i < hi; ++i) k += goes_left(rows[i]);
    left_counts[c] = k;
  });
  // Entry c counts the left rows before chunk c, and the extra last entry is the total, which
  // sizes both outputs.
  std::vector<std::size_t> left_offsets(chunks + 1, 0);
  for (std::size_t c = 0; c < chunks; ++c) left_offsets[c + 1] = left_offsets[c] + left_counts[c];
  left.resize(left_offsets[chunks]);
  right.resize(rows.size() - left_offsets[chunks]);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    std::size_t lo = c * chunk, hi = std::min(rows.size(), lo + chunk);
    // Of the lo rows before this chunk, those that did not go left went right. If lo is 100 and 40
    // of them went left, this chunk writes from left[40] and right[60]. The chunks' ranges are
    // disjoint, so they need no locking.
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

}  // namespace venlora::core
