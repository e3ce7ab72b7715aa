#include "core/tree/axis_candidates.hpp"

#include <algorithm>
#include <cmath>

#include "core/tree/candidates/sorted_scan.hpp"
#include "core/tree/sweeps/fuzzy_sweep.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/sweeps/threshold_sweep.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {
Split axis_split(std::uint64_t feature, double threshold) { return Split{AxisSplit{feature, threshold, true}}; }

bool feature_allowed(const TreeConfig& c, std::span<const std::uint64_t> path, std::uint64_t f) {
  return split_features_allowed(c, path, std::span<const std::uint64_t>(&f, 1));
}
}  // namespace

std::optional<HistogramSplitCandidate> scan_histogram_feature(std::uint64_t f, std::uint32_t bins,
                                                              std::span<const BinStats> hist,
                                                              const std::optional<BinStats>& totals, double parent_sse,
                                                              const SplitSearchContext& ctx, const TreeConfig& c) {
  VL_ASSERT(f < ctx.binned_columns.size() && ctx.binned_columns[f].has_value(),
            "histogram_feature_indices contains prebinned features");
  const BinnedColumn& column = *ctx.binned_columns[f];
  VL_ASSERT(hist.size() >= (f + 1) * bins && column.bin_count <= bins, "histogram block outside the histogram");
  const BinStats* block = hist.data() + f * bins;
  BinStats total;
  if (totals)
    total = *totals;
  else
    for (std::uint32_t k = 0; k < column.bin_count; ++k) total += block[k];
  const std::uint64_t msl = c.tree.min_samples_leaf;
  if (total.count < 2 * msl) return std::nullopt;
  const double parent = parent_sse == 0.0 ? sse(total) : parent_sse;
  std::optional<HistogramSplitCandidate> best;
  BinStats left;
  double best_gain = 0.0;
  std::uint32_t best_bin = 0;
  BinStats best_left;
  bool found = false;
  // The left sums of a block of boundaries are added one after the other,
  // then their gains formed side by side with the sorted scans' arithmetic
  // (the same operations as parent - sse(left) - sse(total - left)); a block
  // whose gains exceed no kept gain holds no new best.
  GainBlock gains;
  std::uint64_t counts[kGainBlock];
  const std::uint32_t boundaries = column.bin_count == 0 ? 0 : column.bin_count - 1;
  for (std::uint32_t i0 = 0; i0 < boundaries; i0 += kGainBlock) {
    const std::size_t n = std::min<std::size_t>(kGainBlock, boundaries - i0);
    for (std::size_t j = 0; j < n; ++j) {
      left += block[i0 + j];
      gains.w[j] = left.sum_w;
      gains.wy[j] = left.sum_wy;
      gains.wy2[j] = left.sum_wy2;
      counts[j] = left.count;
    }
    const double top = best_gain + 1e-12;
    if (!block_gains(gains, n, total, parent, top) && found) continue;
    for (std::size_t j = 0; j < n; ++j) {
      if (counts[j] < msl || total.count - counts[j] < msl) continue;
      const double gain = gains.gain[j];
      if (!found || gain > best_gain + 1e-12) {
        found = true;
        best_gain = gain;
        best_bin = static_cast<std::uint32_t>(i0 + j);
        best_left = BinStats{counts[j], gains.w[j], gains.wy[j], gains.wy2[j]};
      }
    }
  }
  if (!found) return std::nullopt;
  BinStats right = total - best_left;
  return HistogramSplitCandidate{axis_split(f, column.thresholds[best_bin]), best_gain, best_bin, best_left.count,
                                 right.count, best_left, right};
}

void histogram_all_features(const SplitSearchContext& ctx, std::uint32_t bins, std::span<const BinStats> hist,
                            double parent_sse, std::span<const std::uint64_t> path,
                            const std::optional<SplitCandidate>& best, std::optional<HistogramSplitCandidate>& pass_best,
                            const TreeConfig& c) {
  std::optional<BinStats> totals;
  if (ctx.all_features_binned) {
    VL_ASSERT(!ctx.histogram_feature_indices.empty(), "histogram_all_features requires at least one feature");
    std::uint64_t f0 = ctx.histogram_feature_indices.front();
    BinStats t;
    for (std::uint32_t k = 0; k < ctx.used_bins(f0); ++k) t += hist[f0 * bins + k];
    totals = t;
  }
  const auto& features = ctx.histogram_feature_indices;
  std::vector<std::optional<HistogramSplitCandidate>> found(features.size());
  auto scan = [&](std::size_t i) {
    std::uint64_t f = features[i];
    if (feature_allowed(c, path, f)) found[i] = scan_histogram_feature(f, bins, hist, totals, parent_sse, ctx, c);
  };
  // Each scan fills its own slot, so scanning side by side changes nothing;
  // it pays once the features' bins number a few thousand.
  std::size_t used = 0;
  for (std::uint64_t f : features) used += ctx.used_bins(f);
  if (features.size() >= 2 && used >= 4096)
    parallel::parallel_for(0, features.size(), scan, std::max<std::size_t>(1, 4096 * features.size() / used));
  else
    for (std::size_t i = 0; i < features.size(); ++i) scan(i);
  // Slots are in ascending feature order already, so the offer order is fixed.
  for (auto& cand : found) {
    if (!cand) continue;
    if (best && !candidate_beats(cand->split, cand->gain, best->split, best->gain)) continue;
    if (!pass_best || candidate_beats(cand->split, cand->gain, pass_best->split, pass_best->gain))
      pass_best = std::move(cand);
  }
}

std::vector<std::uint8_t> node_row_mask(const Dataset& d, std::span<const std::uint64_t> rows) {
  // Below 1/32 of the dataset, sorting the node's rows per feature is cheaper
  // than walking every presorted order.
  if (rows.size() * 32 < d.n_rows()) return {};
  std::vector<std::uint8_t> mask(d.n_rows(), 0);
  for (std::uint64_t r : rows) {
    VL_ASSERT(r < mask.size(), "node row outside the dataset");
    mask[r] = 1;
  }
  return mask;
}

std::vector<std::uint64_t> rows_in_feature_order(const Dataset& d, std::uint64_t a, std::span<const std::uint64_t> rows) {
  std::vector<std::pair<double, std::uint64_t>> entries;
  entries.reserve(rows.size());
  for (std::uint64_t r : rows) {
    double v = d.value(r, a);
    if (std::isfinite(v)) entries.emplace_back(v, r);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    if (x.first < y.first) return true;
    if (x.first > y.first) return false;
    bool xs = std::signbit(x.first), ys = std::signbit(y.first);
    if (xs != ys) return xs;
    return x.second < y.second;
  });
  std::vector<std::uint64_t> out(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) out[i] = entries[i].second;
  return out;
}

std::optional<SortedAxisProposal> scan_sorted_axis_feature(const TreeConfig& c, const Dataset& d,
                                                           std::span<const double> targets,
                                                           std::span<const double> weights, std::uint64_t a,
                                                           double parent_sse, const SplitSearchContext& ctx,
                                                           std::span<const std::uint64_t> rows,
                                                           std::span<const std::uint8_t> mask) {
  if (d.is_sparse_set_feature(a)) return std::nullopt;
  if (a >= ctx.presorted_rows.size() || !ctx.presorted_rows[a]) return std::nullopt;
  const double* values = d.values().data();
  const std::uint64_t nc = d.n_cols();
  std::vector<std::uint64_t> scratch;
  BinStats total;
  visit_in_feature_order(d, ctx, a, rows, mask, scratch, [&](std::uint64_t r) { total.add_row(targets[r], weights[r]); });
  const std::uint64_t msl = c.tree.min_samples_leaf;
  if (total.count < 2 * msl) return std::nullopt;
  std::optional<SortedAxisProposal> best;
  BinStats left;
  bool have_prev = false;
  std::uint64_t p = 0;
  double vp = 0.0;
  visit_in_feature_order(d, ctx, a, rows, mask, scratch, [&](std::uint64_t r) {
    double vr = values[r * nc + a];
    if (!have_prev) {
      have_prev = true;
      p = r;
      vp = vr;
      return;
    }
    left.add_row(targets[p], weights[p]);
    const double prev_value = vp;
    p = r;
    vp = vr;
    if (prev_value == vr) return;
    if (left.count < msl || total.count - left.count < msl) return;
    BinStats right = total - left;
    double gain = parent_sse - sse(left) - sse(right);
    if (!best || gain > best->gain + 1e-12)
      best = SortedAxisProposal{axis_split(a, split_midpoint(prev_value, vr)), gain, a, left.count - 1, left.count,
                                total.count - left.count};
  });
  return best;
}

namespace {

// Where scan_sorted_axis_rows stops a list before walking it: too few rows,
// or rows of one value, which have no boundary.
bool sorted_rows_scannable(const TreeConfig& c, std::span<const std::uint32_t> order, const double* values) {
  const std::size_t n = order.size();
  return n >= 2 * c.tree.min_samples_leaf && n != 0 && !(values[order[0]] == values[order[n - 1]]);
}

// A boundary of a sorted list: the first row right of it and the sums of the
// rows left of it.
struct SortedBoundary {
  std::size_t position;
  BinStats left;
};

// scan_sorted_axis_feature over K lists of one length at once, each its own
// running sum: the sums of one list form a chain of dependent additions, and
// K chains side by side keep the processor busy where one would wait on each
// addition. Every list receives the additions it would alone.
// The boundaries one list keeps for scoring after the walk; a list with more
// (long lists of many values) is walked a second time with its totals known
// and scored on the way, as scan_sorted_axis_feature does, so the buffers
// stay small.
constexpr std::size_t kKeptBoundaries = 8192;

template <std::size_t K>
void scan_sorted_lists(const TreeConfig& c, const double* y, const double* w, double parent_sse,
                       const std::uint64_t* features, const std::span<const std::uint32_t>* orders,
                       const double* const* values, std::optional<SortedAxisProposal>* out) {
  // The totals are the running sums at the end of the walk, and their state
  // before each boundary between distinct values is that side's left sums:
  // both come from the same additions in the same order as the two passes of
  // scan_sorted_axis_feature. Boundaries are scored once the totals are known.
  thread_local std::vector<SortedBoundary> store;
  const std::size_t n = orders[0].size();
  const std::size_t room = std::min(n, kKeptBoundaries);
  if (store.size() < K * room) store.resize(K * room);
  const std::uint64_t msl = c.tree.min_samples_leaf;
  // Only boundaries with enough rows on both sides are kept.
  const std::size_t first = msl == 0 ? 1 : msl, last = n - msl;
  BinStats run[K];
  double previous[K];
  const std::uint32_t* order[K];
  SortedBoundary* kept[K];
  std::size_t count[K];
  for (std::size_t k = 0; k < K; ++k) {
    kept[k] = store.data() + k * room;
    count[k] = 0;
    order[k] = orders[k].data();
    previous[k] = values[k][order[k][0]];
  }
  // A full buffer counts on past its room: such a list is scored by a second walk.
  for (std::size_t i = 0; i < n; ++i) {
    const bool inside = i >= first && i <= last;
    for (std::size_t k = 0; k < K; ++k) {
      const std::uint32_t r = order[k][i];
      const double v = values[k][r];
      if (inside && v != previous[k]) {
        if (count[k] < room) kept[k][count[k]] = {i, run[k]};
        ++count[k];
      }
      previous[k] = v;
      run[k].add_row(y[r], w[r]);
    }
  }
  for (std::size_t k = 0; k < K; ++k) {
    const BinStats& total = run[k];
    bool found = false;
    double best_gain = 0.0;
    std::size_t lc = 0;
    auto consider = [&](std::size_t position, const BinStats& left) {
      BinStats right = total - left;
      double gain = parent_sse - sse(left) - sse(right);
      if (!found || gain > best_gain + 1e-12) {
        found = true;
        best_gain = gain;
        lc = position;
      }
    };
    if (count[k] <= room) {
      for (std::size_t b = 0; b < count[k]; ++b) consider(kept[k][b].position, kept[k][b].left);
    } else {
      BinStats left;
      double before = values[k][order[k][0]];
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t r = order[k][i];
        const double v = values[k][r];
        if (i >= first && i <= last && v != before) consider(i, left);
        before = v;
        left.add_row(y[r], w[r]);
      }
    }
    if (!found) continue;
    const double* v = values[k];
    out[k] = SortedAxisProposal{axis_split(features[k], split_midpoint(v[order[k][lc - 1]], v[order[k][lc]])),
                                best_gain, features[k], lc - 1, lc, total.count - lc};
  }
}

}  // namespace

void scan_sorted_axis_lists(const TreeConfig& c, std::span<const double> targets, std::span<const double> weights,
                            double parent_sse, std::span<const std::uint64_t> features,
                            FunctionRef<std::span<const std::uint32_t>(std::uint64_t)> order_of,
                            FunctionRef<std::span<const double>(std::uint64_t)> column_of,
                            std::span<std::optional<SortedAxisProposal>> out) {
  // Lists that need a walk, grouped four at a time among those of one length.
  constexpr std::size_t kWide = 4;
  std::uint64_t f[kWide];
  std::span<const std::uint32_t> o[kWide];
  const double* v[kWide];
  std::optional<SortedAxisProposal> found[kWide];
  std::size_t k = 0;
  auto flush = [&] {
    const double* y = targets.data();
    const double* w = weights.data();
    if (k == kWide) {
      scan_sorted_lists<kWide>(c, y, w, parent_sse, f, o, v, found);
    } else {
      for (std::size_t j = 0; j < k; ++j) scan_sorted_lists<1>(c, y, w, parent_sse, f + j, o + j, v + j, found + j);
    }
    for (std::size_t j = 0; j < k; ++j) {
      out[f[j]] = std::move(found[j]);
      found[j].reset();
    }
    k = 0;
  };
  for (std::uint64_t feature : features) {
    const auto order = order_of(feature);
    const double* values = column_of(feature).data();
    if (!sorted_rows_scannable(c, order, values)) continue;
    if (k > 0 && order.size() != o[0].size()) flush();
    f[k] = feature;
    o[k] = order;
    v[k] = values;
    if (++k == kWide) flush();
  }
  if (k > 0) flush();
}

std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_midpoints(
    const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint8_t> mask, double parent_sse,
    std::span<const std::uint64_t> path, const SplitSearchContext& ctx, std::uint64_t a) {
  if (!feature_allowed(c, path, a) || d.is_sparse_set_feature(a)) return std::nullopt;
  if (a >= ctx.presorted_rows.size() || !ctx.presorted_rows[a]) return std::nullopt;
  std::vector<double> values;
  std::vector<std::uint64_t> scratch;
  visit_in_feature_order(d, ctx, a, rows, mask, scratch, [&](std::uint64_t r) {
    double v = d.value(r, a);
    if (std::isfinite(v)) values.push_back(v);
  });
  std::vector<double> thresholds;
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    if (values[i] != values[i + 1]) thresholds.push_back(split_midpoint(values[i], values[i + 1]));
  return evaluate_axis_thresholds(c, d, targets, weights, rows, scratch, values, parent_sse, a, thresholds);
}

std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_bin_thresholds(
    const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, double parent_sse, std::span<const std::uint64_t> path,
    const SplitSearchContext& ctx, std::uint64_t a, std::uint32_t bins) {
  if (!feature_allowed(c, path, a) || d.is_sparse_set_feature(a)) return std::nullopt;
  std::vector<double> thresholds;
  if (ctx.histogram_enabled && ctx.bins == bins && a < ctx.binned_columns.size() && ctx.binned_columns[a]) {
    thresholds = ctx.binned_columns[a]->thresholds;
  } else {
    std::vector<double> values;
    values.reserve(rows.size());
    for (std::uint64_t r : rows) {
      double v = d.value(r, a);
      if (std::isfinite(v)) values.push_back(v);
    }
    thresholds = compute_bin_thresholds(std::move(values), bins);
  }
  const std::vector<std::uint64_t> order = rows_in_feature_order(d, a, rows);
  std::vector<double> order_values(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) order_values[k] = d.value(order[k], a);
  return evaluate_axis_thresholds(c, d, targets, weights, rows, order, order_values, parent_sse, a, thresholds);
}

std::optional<std::pair<std::uint64_t, SplitCandidate>> evaluate_axis_thresholds(
    const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    double parent_loss, std::uint64_t a, std::span<const double> thresholds) {
  if (fuzzy_sweep_applies(c)) {
    if (auto swept = sweep_fuzzy_axis_thresholds(c, d, targets, weights, rows, order, order_values, a, thresholds,
                                                 parent_loss)) {
      if (!*swept) return std::nullopt;
      return std::pair{a, std::move(**swept)};
    }
  }
  if (threshold_sweep_applies(c, a)) {
    if (auto swept =
            sweep_axis_thresholds(c, d, targets, weights, rows, order, order_values, a, thresholds, parent_loss)) {
      if (!*swept) return std::nullopt;
      return std::pair{a, std::move(**swept)};
    }
  }
  std::optional<SplitCandidate> best;
  for (double t : thresholds)
    offer_split_candidate(best, evaluate_split(c, axis_split(a, t), d, targets, weights, rows, parent_loss));
  if (!best) return std::nullopt;
  return std::pair{a, std::move(*best)};
}

}  // namespace venlora::core
