/*
 * Provides the shared steps of the searches that split a node on two columns at once. Column pairs
 * are chosen and admitted first, then rows become points or distances, block_gains scores the
 * boundaries between sorted rows, and a separating value is placed between the two neighbours of
 * the chosen one. Proposals compete for a slot, and only the winner has its row lists written, at
 * once or later through pending_rows. Sums are taken in the order the rows are given, because a
 * different order can change the rounding.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/node.hpp"
#include "core/tree/value_order.hpp"

namespace venlora::core {

// One condition is enough. A constraint list counts as soon as it is non-empty, even if its
// directions are all 0, while fuzzy splitting counts only with a positive bandwidth.
bool spatial_needs_exact(const TreeConfig& c) {
  return !c.loss.is_squared() || (c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0) || !c.monotonic_constraints.empty() ||
         c.graph_split_regularization.has_value();
}

std::vector<std::uint64_t> spatial_columns(const Dataset& d) {
  const std::uint64_t nc = d.n_cols();
  auto kinds = d.feature_kinds();
  std::vector<std::uint64_t> out;
  // With no declared kinds only columns 0 and 1 are offered, and nothing when there are fewer than
  // two.
  if (kinds.empty()) {
    if (nc >= 2) out = {0, 1};
    return out;
  }
  for (std::uint64_t c = 0; c < nc && c < kinds.size(); ++c)
    if (std::holds_alternative<SpatialKind>(kinds[c].value)) out.push_back(c);
  // Declared spatial columns exclude the numeric ones, even when there is just one of them.
  if (!out.empty()) return out;
  for (std::uint64_t c = 0; c < nc; ++c)
    if (c >= kinds.size() || std::holds_alternative<NumericKind>(kinds[c].value)) out.push_back(c);
  return out;
}

bool spatial_pair_admitted(const TreeConfig& c, const Dataset& d, std::span<const std::uint64_t> path,
                           std::uint64_t a, std::uint64_t b) {
  const std::uint64_t pair[2] = {a, b};
  if (!split_features_allowed(c, path, pair)) return false;
  auto kinds = d.feature_kinds();
  for (std::uint64_t f : pair) {
    // A column past the end of the kinds passes as numeric, matching the fallback in
    // spatial_columns.
    if (f >= kinds.size()) continue;
    const auto& k = kinds[f].value;
    if (!std::holds_alternative<NumericKind>(k) && !std::holds_alternative<SpatialKind>(k)) return false;
  }
  return true;
}

std::optional<std::pair<double, double>> weighted_centroid(const Dataset& d, std::span<const double> weights,
                                                           std::span<const std::uint64_t> rows, std::uint64_t a,
                                                           std::uint64_t b) {
  if (rows.empty()) return std::nullopt;
  double sw = 0.0, sx = 0.0, sy = 0.0;
  for (std::uint64_t r : rows) {
    const double w = weights[r];
    sw += w;
    sx += w * d.value(r, a);
    sy += w * d.value(r, b);
  }
  // Written as a negation so that a NaN weight sum is refused along with zero and negative ones.
  if (!(sw > 0.0)) return std::nullopt;
  return std::pair{sx / sw, sy / sw};
}

std::vector<NodePoint> gather_node_points(const Dataset& d, std::span<const double> targets,
                                          std::span<const double> weights, std::span<const std::uint64_t> rows,
                                          std::uint64_t a, std::uint64_t b, const DiagonalOrders* orders) {
  std::vector<NodePoint> points;
  const ColumnReader xa(d, orders, a), xb(d, orders, b);
  // Weights and targets are indexed by dataset row, not by position in the node; the points keep
  // the order of rows.
  fill_per_row(rows, points, [&](std::uint64_t r) { return NodePoint{xa(r), xb(r), weights[r], targets[r]}; });
  return points;
}

std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t m, std::span<const NodePoint> points) {
  // The target mean in node order, then the centroids; every sum runs in node order.
  double sw = 0.0, swy = 0.0;
  for (const NodePoint& p : points) {
    sw += p.w;
    swy += p.t * p.w;
  }
  return gaussian_centers(m, points, sw > 0.0 ? swy / sw : 0.0);
}

// Returns at most three centres: the centroid of all points, then of those with high and with low
// targets. For unit weights, x of 0, 2, 10 and targets 1, 3, 8, the mean is 4 and the x centres
// are 4, 10 and 1; with m = 2 the high group has one row and is dropped.
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t m, std::span<const NodePoint> points,
                                                        double mean) {
  struct Sums {
    std::size_t count = 0;
    double sw = 0.0, sx = 0.0, sy = 0.0;
    void add(const NodePoint& p) {
      count += 1;
      sw += p.w;
      sx += p.w * p.x;
      sy += p.w * p.y;
    }
  };
  Sums all, high, low;
  for (const NodePoint& p : points) {
    // A target equal to the mean counts as high. If all targets equal the mean, the high group
    // repeats the overall centroid and is removed below as a near duplicate.
    all.add(p);
    (p.t >= mean ? high : low).add(p);
  }
  std::vector<std::pair<double, double>> centers;
  auto finite = [](const std::pair<double, double>& p) { return std::isfinite(p.first) && std::isfinite(p.second); };
  if (all.sw > 0.0) {
    const std::pair c0{all.sx / all.sw, all.sy / all.sw};
    if (finite(c0)) centers.push_back(c0);
  }
  for (const Sums* g : {&high, &low}) {
    if (g->count < m || g->count == 0 || !(g->sw > 0.0)) continue;
    const std::pair c{g->sx / g->sw, g->sy / g->sw};
    if (!finite(c)) continue;
    bool near = std::any_of(centers.begin(), centers.end(), [&](const auto& e) {
      return std::fabs(e.first - c.first) < 1e-12 && std::fabs(e.second - c.second) < 1e-12;
    });
    if (!near) centers.push_back(c);
  }
  return centers;
}

std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t m, const Dataset& d,
                                                        std::span<const double> targets,
                                                        std::span<const double> weights,
                                                        std::span<const std::uint64_t> rows, std::uint64_t a,
                                                        std::uint64_t b) {
  return gaussian_centers(m, gather_node_points(d, targets, weights, rows, a, b));
}

// Rows with a non-finite distance are left out, so the result can be shorter than rows and its
// positions need not match.
std::vector<ValueRow> spatial_split_distances(const Dataset& d, std::span<const std::uint64_t> rows,
                                              std::uint64_t a, std::uint64_t b, double cx, double cy) {
  std::vector<ValueRow> out;
  out.reserve(rows.size());
  for (std::uint64_t r : rows) {
    // The routing's own expression, so search and prediction agree on every row.
    const double dist = disc_centre_distance(d.value(r, a) - cx, d.value(r, b) - cy);
    if (std::isfinite(dist)) out.push_back({dist, r});
  }
  return out;
}

namespace {

// Gains of boundaries [from, count); the AVX2 form below does the same
// arithmetic four at a time and leaves its tail here.
bool block_gains_scalar(GainBlock& b, std::size_t from, std::size_t count, const BinStats& t, double parent,
                        double top) {
  bool above = false;
  for (std::size_t j = from; j < count; ++j) {
    // The count stays 0 because sse reads only the sums.
    const BinStats left{0, b.w[j], b.wy[j], b.wy2[j]};
    b.gain[j] = parent - sse(left) - sse(t - left);
    above |= b.gain[j] > top;
  }
  return above;
}

// May run only on a CPU with AVX2, which block_gains checks before choosing it.
__attribute__((target("avx2"))) bool block_gains_avx2(GainBlock& b, std::size_t count, const BinStats& t,
                                                      double parent, double top) {
  const __m256d tw = _mm256_set1_pd(t.sum_w), twy = _mm256_set1_pd(t.sum_wy), twy2 = _mm256_set1_pd(t.sum_wy2);
  const __m256d par = _mm256_set1_pd(parent), limit = _mm256_set1_pd(top), zero = _mm256_setzero_pd();
  __m256d above = zero;
  std::size_t j = 0;
  // Takes whole groups of four: for count 10 it covers 0 to 7 and the scalar form finishes 8 and
  // 9.
  for (; j + 4 <= count; j += 4) {
    const __m256d lw = _mm256_loadu_pd(b.w + j), lwy = _mm256_loadu_pd(b.wy + j), lwy2 = _mm256_loadu_pd(b.wy2 + j);
    const __m256d rw = _mm256_sub_pd(tw, lw), rwy = _mm256_sub_pd(twy, lwy), rwy2 = _mm256_sub_pd(twy2, lwy2);
    // The mask turns lanes without positive weight into 0, as sse does, discarding the infinity or
    // NaN from their division.
    const __m256d sl = _mm256_and_pd(_mm256_cmp_pd(lw, zero, _CMP_GT_OQ),
                                     _mm256_sub_pd(lwy2, _mm256_div_pd(_mm256_mul_pd(lwy, lwy), lw)));
    const __m256d sr = _mm256_and_pd(_mm256_cmp_pd(rw, zero, _CMP_GT_OQ),
                                     _mm256_sub_pd(rwy2, _mm256_div_pd(_mm256_mul_pd(rwy, rwy), rw)));
    const __m256d g = _mm256_sub_pd(_mm256_sub_pd(par, sl), sr);
    _mm256_storeu_pd(b.gain + j, g);
    above = _mm256_or_pd(above, _mm256_cmp_pd(g, limit, _CMP_GT_OQ));
  }
  // Evaluated before the return so that the tail gains are written even when a vector lane already
  // beat top.
  const bool rest = block_gains_scalar(b, j, count, t, parent, top);
  return rest || _mm256_movemask_pd(above) != 0;
}

}  // namespace

bool block_gains(GainBlock& b, std::size_t count, const BinStats& totals, double parent, double top) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? block_gains_avx2(b, count, totals, parent, top)
              : block_gains_scalar(b, 0, count, totals, parent, top);
}

// Finds a finite cut with low at or below it and high above it, or nothing, as when both are
// equal. For 1e308 and 1.5e308 the plain sum overflows, so halving first yields 1.25e308. The last
// choice serves a low of minus infinity, where the others are not finite.
std::optional<double> separating_cut(double low, double high) {
  auto separates = [&](double c) { return std::isfinite(c) && (low - c) <= 0.0 && !((high - c) <= 0.0); };
  const double inf = std::numeric_limits<double>::infinity();
  for (double c : {(low + high) * 0.5, low * 0.5 + high * 0.5, low, std::nextafter(high, -inf)})
    if (separates(c)) return c;
  return std::nullopt;
}

// Takes the midpoint before the root: 1 and 9 give sqrt(5), about 2.236, between radii 1 and 3.
// The test compares roots, since two distinct inputs can round to the same root, and then no
// radius separates them.
std::optional<double> separating_radius(double low_q, double high_q) {
  const double dl = std::sqrt(low_q), dh = std::sqrt(high_q);
  auto separates = [&](double r) { return std::isfinite(r) && (dl - r) <= 0.0 && !((dh - r) <= 0.0); };
  for (double r : {std::sqrt(std::max((low_q + high_q) * 0.5, 0.0)), dl, std::nextafter(dh, 0.0)})
    if (separates(r)) return r;
  return std::nullopt;
}

void offer_spatial_proposal(std::optional<SortedProposal>& slot, std::optional<SortedProposal> next) {
  if (!next) return;
  if (!slot || candidate_beats(next->proposal.split, next->proposal.gain, slot->proposal.split, slot->proposal.gain))
    slot = std::move(next);
}

namespace {

SplitCandidate write_sorted_rows(SortedProposal&& sp) {
  SpatialProposal& p = sp.proposal;
  SplitCandidate cand;
  // Both sides are stretches of the list; rows outside it go right, after it.
  const std::size_t listed = sp.shared ? sp.shared->scanned() : sp.order.empty() ? sp.list.size() : sp.order.size();
  // split_position is the index of the last left row, so position 4 puts five rows left.
  const std::size_t left = p.split_position + 1;
  // Rows come from one of three stores: a shared list read from its lead offset, an own list, or
  // order entries whose masked bits are positions in node_rows.
  auto row_at = [&](std::size_t i) {
    if (sp.shared) return sp.shared->list[sp.shared->lead + i].row;
    return sp.order.empty() ? sp.list[i].row : sp.node_rows[sp.order[i] & kOrderPositionMask];
  };
  fill_per_position(left, cand.left_rows, row_at);
  fill_per_position(listed - left, cand.right_rows, [&](std::size_t i) { return row_at(left + i); });
  cand.right_rows.insert(cand.right_rows.end(), sp.always_right.begin(), sp.always_right.end());
  cand.left_statistics = p.left;
  cand.right_statistics = p.right;
  cand.split = std::move(p.split);
  cand.gain = p.gain;
  // The stores are let go only here, as row_at reads them until both sides are filled.
  sp.list = {};
  sp.order.release();
  sp.shared.reset();
  return cand;
}

}  // namespace

SplitCandidate materialize_sorted_proposal(SortedProposal&& sp) {
  PhaseTimer timer(ProfilePhase::Materialize);
  return write_sorted_rows(std::move(sp));
}

// With defer_rows the candidate carries split, gain and statistics, enough to be compared, while
// its row lists stay empty until pending_rows runs.
std::optional<SplitCandidate> sorted_winner_candidate(std::optional<SortedProposal>&& winner, bool defer_rows) {
  if (!winner) return std::nullopt;
  if (!defer_rows) return materialize_sorted_proposal(std::move(*winner));
  SortedProposal& sp = *winner;
  SplitCandidate cand;
  cand.left_statistics = sp.proposal.left;
  cand.right_statistics = sp.proposal.right;
  // Copied, not moved, because the whole proposal is handed to held below.
  cand.split = sp.proposal.split;
  cand.gain = sp.proposal.gain;
  // Shared, so that the candidate stays copyable.
  auto held = std::make_shared<SortedProposal>(std::move(sp));
  // Copies of the candidate share held, and running the writer empties it, so it may run once for
  // all of them together. Only the row lists are taken from the result.
  cand.pending_rows = [held](SplitCandidate& c) {
    SplitCandidate full = write_sorted_rows(std::move(*held));
    c.left_rows = std::move(full.left_rows);
    c.right_rows = std::move(full.right_rows);
  };
  return cand;
}

}  // namespace venlora::core
