#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/node.hpp"
#include "support/parallel.hpp"
#include "support/squares.hpp"

namespace venlora::core {

namespace {

using GaussianKey = std::tuple<std::uint64_t, std::uint64_t>;

Split gaussian_split(std::uint64_t a, std::uint64_t b, std::pair<double, double> center, double radius) {
  return Split{Gaussian2DSplit{a, b, center.first, center.second, radius, true}};
}

// Where some squared distance from the centre overflows, the power of two
// that brings the largest finite difference just inside the squares' range
// (2^-shift, no more, so the smallest keep their digits); 0 otherwise, and 0
// where the nearest rows' squares would then leave it at the bottom (one row
// some 1e300 times the rest away, which goes right at every radius as it
// always did). The scaled squares order as the true ones, a radius found on
// them scales back exactly, and the routing measures such rows alike.
int disc_squares_shift(std::span<const NodePoint> points, std::pair<double, double> center) {
  double largest = 0.0, smallest = std::numeric_limits<double>::infinity();
  for (const NodePoint& p : points) {
    const double d = std::max(std::fabs(p.x - center.first), std::fabs(p.y - center.second));
    if (!std::isfinite(d)) continue;
    largest = std::max(largest, d);
    if (d > 0.0) smallest = std::min(smallest, d);
  }
  const int e = support::squares_exponent(largest);
  if (e <= support::kSquaresExponentBound) return 0;
  const int shift = e - support::kSquaresExponentBound;
  return support::squares_exponent(std::ldexp(smallest, -shift)) == 0 ? shift : 0;
}

}  // namespace

namespace {

// One centre's fast result over lists of up to kOrderPositionMask + 1 rows.
// The sort moves only one word per row, a key of the squared distance (the
// linear key of a large list, else the total-order key's leading bits) above
// the row's node position; the rare runs that agree on the key are finished
// by (distance, row), so the list is the one a sort of
// (distance, row) pairs gives. A row's distance is recomputed from its point
// wherever it is needed again, by the same expression, rather than stored.
std::optional<SortedProposal> disc_proposal(const TreeConfig& c, std::span<const NodePoint> points,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t a, std::uint64_t b, std::pair<double, double> center,
                                            bool unit_weights) {
  const std::size_t n = rows.size();
  int shift = 0;
  auto distance_of = [&](std::size_t i) {
    double dx = points[i].x - center.first, dy = points[i].y - center.second;
    if (shift != 0) {
      dx = std::ldexp(dx, -shift);
      dy = std::ldexp(dy, -shift);
    }
    return dx * dx + dy * dy;
  };
  SortedProposal sp;
  sp.order.resize(n);
  std::optional<LinearDistanceKey> linear = LinearDistanceKey::of(n, distance_of);
  unsigned leading_bits = linear ? kShortSortedLeadingBits : kSortedLeadingBits;
  // One pass writes each row's sort word; chunks note whether any distance overflowed.
  const std::size_t chunk_count = (n + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<std::uint8_t> chunk_overflow(chunk_count, 0);
  auto fill_chunk = [&](std::size_t k) {
    const std::size_t lo = k * kNodeRowChunk, hi = std::min(n, lo + kNodeRowChunk);
    bool overflow = false;
    if (linear) {
      for (std::size_t i = lo; i < hi; ++i) {
        const double q = distance_of(i);
        sp.order[i] = ((*linear)(q) << kOrderPositionBits) | i;
        overflow |= !std::isfinite(q);
      }
    } else {
      for (std::size_t i = lo; i < hi; ++i) {
        const double q = distance_of(i);
        sp.order[i] = ((total_order_key(q) >> kOrderPositionBits) << kOrderPositionBits) | i;
        overflow |= !std::isfinite(q);
      }
    }
    chunk_overflow[k] = overflow;
  };
  auto fill_all = [&] {
    if (n >= kParallelNodeRows)
      parallel::parallel_for(0, chunk_count, fill_chunk);
    else
      for (std::size_t k = 0; k < chunk_count; ++k) fill_chunk(k);
  };
  fill_all();
  const auto overflowed = [&] {
    return std::any_of(chunk_overflow.begin(), chunk_overflow.end(), [](std::uint8_t v) { return v != 0; });
  };
  // Overflowing squares go again in units of a power of two (only then, so
  // every other node keeps its bits).
  if (overflowed() && (shift = disc_squares_shift(points, center)) != 0) {
    linear = LinearDistanceKey::of(n, distance_of);
    leading_bits = linear ? kShortSortedLeadingBits : kSortedLeadingBits;
    std::fill(chunk_overflow.begin(), chunk_overflow.end(), 0);
    fill_all();
  }
  const unsigned run_shift = 64 - leading_bits;
  // A difference past the largest double still overflows, with margin +inf
  // under the routing: right at every radius.
  BinStats extra;
  if (overflowed()) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(distance_of(i))) {
        sp.order[kept++] = sp.order[i];
      } else {
        sp.always_right.push_back(rows[i]);
        extra.add_row(points[i].t, points[i].w);
      }
    }
    sp.order.resize(kept);
  }
  auto less = [&](std::uint64_t x, std::uint64_t y) {
    const std::size_t px = x & kOrderPositionMask, py = y & kOrderPositionMask;
    const std::uint64_t kx = total_order_key(distance_of(px)), ky = total_order_key(distance_of(py));
    return kx < ky || (kx == ky && rows[px] < rows[py]);
  };
  const std::size_t listed = sp.order.size();
  ScratchArray<ScanEntry> entries;
  ScratchArray<UnitScanEntry> unit_entries;
  if (unit_weights)
    unit_entries.resize(listed);
  else
    entries.resize(listed);
  // Each sorted stretch is finished where it was sorted, while it is in
  // cache: neighbours almost always differ in their leading bits, so the rare
  // runs that do not are found by one comparison per word; then the points
  // are read in sorted order, at scattered positions, each read requested
  // well ahead of its use.
  auto exact_run = [&](std::uint64_t* from, std::uint64_t* to) {
    if (!std::is_sorted(from, to, less)) std::sort(from, to, less);
  };
  // A run that agrees on the sorted bits: by the linear key's remaining bits
  // first, then what agrees on the whole key by the exact order.
  auto finish_run = [&](std::uint64_t* from, std::uint64_t* to) {
    if (!linear) {
      exact_run(from, to);
      return;
    }
    auto by_key = [](std::uint64_t x, std::uint64_t y) { return (x >> kOrderPositionBits) < (y >> kOrderPositionBits); };
    if (!std::is_sorted(from, to, by_key)) std::sort(from, to, by_key);
    for (std::uint64_t* at = from; at < to;) {
      std::uint64_t* end = at + 1;
      while (end < to && !((*end ^ *at) >> kOrderPositionBits)) ++end;
      if (end - at > 1) exact_run(at, end);
      at = end;
    }
  };
  auto finish = [&](std::size_t lo, std::size_t hi) {
    std::uint64_t* order = sp.order.data();
    for (std::size_t i = lo + 1; i < hi; ++i) {
      if ((order[i] ^ order[i - 1]) >> run_shift) continue;
      std::size_t j = i + 1;
      while (j < hi && !((order[j] ^ order[i - 1]) >> run_shift)) ++j;
      finish_run(order + (i - 1), order + j);
      i = j;
    }
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = lo; i < hi; ++i) {
      if (i + kAhead < hi) __builtin_prefetch(&points[order[i + kAhead] & kOrderPositionMask]);
      const std::size_t at = order[i] & kOrderPositionMask;
      const NodePoint& p = points[at];
      if (unit_weights)
        unit_entries[i] = UnitScanEntry{distance_of(at), p.t};
      else
        entries[i] = ScanEntry{distance_of(at), p.w, p.t};
    }
  };
  sort_by_leading_bits(sp.order, parallel::current_concurrency() > 1, finish, leading_bits);
  auto make_split = [&](double radius) { return gaussian_split(a, b, center, std::ldexp(radius, shift)); };
  auto p = unit_weights ? scan_sorted_entries(std::span<const UnitScanEntry>(unit_entries), extra,
                                              c.tree.min_samples_leaf, parent_loss, RadiusCut{}, make_split)
                        : scan_sorted_entries(std::span<const ScanEntry>(entries), extra, c.tree.min_samples_leaf,
                                              parent_loss, RadiusCut{}, make_split);
  if (!p) return std::nullopt;
  sp.proposal = std::move(*p);
  sp.node_rows = rows;
  return sp;
}

// The same through (distance, row) pairs, for nodes too large for positions.
std::optional<SortedProposal> disc_proposal_by_pairs(const TreeConfig& c, std::span<const double> targets,
                                                     std::span<const double> weights,
                                                     std::span<const NodePoint> points,
                                                     std::span<const std::uint64_t> rows, double parent_loss,
                                                     std::uint64_t a, std::uint64_t b,
                                                     std::pair<double, double> center) {
  SortedProposal sp;
  int shift = 0;
  auto fill = [&] {
    fill_per_position(rows.size(), sp.list, [&](std::size_t i) {
      double dx = points[i].x - center.first, dy = points[i].y - center.second;
      if (shift != 0) {
        dx = std::ldexp(dx, -shift);
        dy = std::ldexp(dy, -shift);
      }
      return ValueRow{dx * dx + dy * dy, rows[i]};
    });
  };
  fill();
  const auto all_finite = [&] {
    return std::all_of(sp.list.begin(), sp.list.end(), [](const ValueRow& e) { return std::isfinite(e.value); });
  };
  if (!all_finite() && (shift = disc_squares_shift(points, center)) != 0) fill();
  BinStats extra;
  if (!all_finite()) {
    std::erase_if(sp.list, [&](const ValueRow& e) {
      if (std::isfinite(e.value)) return false;
      sp.always_right.push_back(e.row);
      extra.add_row(targets[e.row], weights[e.row]);
      return true;
    });
  }
  sort_value_rows(sp.list);
  auto p = scan_sorted_values(sp.list, extra, targets, weights, c.tree.min_samples_leaf, parent_loss,
                              RadiusCut{}, [&](double radius) { return gaussian_split(a, b, center, std::ldexp(radius, shift)); });
  if (!p) return std::nullopt;
  sp.proposal = std::move(*p);
  return sp;
}

}  // namespace

std::optional<SortedProposal> gaussian_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b,
                                            const DiagonalOrders* orders, std::span<const NodeTerm> terms) {
  if (rows.empty()) return std::nullopt;
  // Gathered once: the centres and every centre's distances read them in
  // order. The target mean's sums run in node order: over the node's terms
  // while a large node's points are gathered in parallel chunks, else over
  // the points.
  const std::size_t n = rows.size();
  ScratchArray<NodePoint> points(n);
  double sw = 0.0, swy = 0.0;
  bool unit_weights = true;  // every weight exactly 1: the scans' entries leave it out
  auto add_term = [&](double t, double w) {
    sw += w;
    swy += t * w;
    unit_weights &= w == 1.0;
  };
  {
    const ColumnReader xa(d, orders, a), xb(d, orders, b);
    const std::vector<std::pair<double, double>>* xy =
        orders && orders->n_rows == d.n_rows() ? orders->points_of(a, b) : nullptr;
    const bool termed = terms.size() == n;
    auto fill = [&](std::size_t lo, std::size_t hi) {
      if (termed && xy) {
        const std::pair<double, double>* at = xy->data();
        for (std::size_t i = lo; i < hi; ++i) {
          const auto [x, y] = at[rows[i]];
          points[i] = NodePoint{x, y, terms[i].weight, terms[i].value};
        }
      } else if (termed) {
        for (std::size_t i = lo; i < hi; ++i)
          points[i] = NodePoint{xa(rows[i]), xb(rows[i]), terms[i].weight, terms[i].value};
      } else if (xy) {
        const std::pair<double, double>* at = xy->data();
        for (std::size_t i = lo; i < hi; ++i) {
          const auto [x, y] = at[rows[i]];
          points[i] = NodePoint{x, y, weights[rows[i]], targets[rows[i]]};
        }
      } else {
        for (std::size_t i = lo; i < hi; ++i)
          points[i] = NodePoint{xa(rows[i]), xb(rows[i]), weights[rows[i]], targets[rows[i]]};
      }
    };
    auto sum_terms = [&] {
      for (const NodeTerm& t : terms) add_term(t.value, t.weight);
    };
    auto sum_points = [&] {
      for (std::size_t i = 0; i < n; ++i) add_term(points[i].t, points[i].w);
    };
    if (n < kParallelNodeRows) {
      fill(0, n);
      sum_points();
    } else if (termed) {
      parallel::join([&] { parallel::parallel_chunks(0, n, kNodeRowChunk, fill); }, sum_terms);
    } else {
      parallel::parallel_chunks(0, n, kNodeRowChunk, fill);
      sum_points();
    }
  }
  const bool by_position = n - 1 <= kOrderPositionMask;
  auto proposal_at = [&](std::pair<double, double> center) {
    std::optional<SortedProposal> out;
    parallel::isolated([&] {
      out = by_position ? disc_proposal(c, points, rows, parent_loss, a, b, center, unit_weights)
                        : disc_proposal_by_pairs(c, targets, weights, points, rows, parent_loss, a, b, center);
    });
    return out;
  };
  // The centres' discs are scored side by side and folded in centre order.
  const auto centers = gaussian_centers(c.tree.min_samples_leaf, points, sw > 0.0 ? swy / sw : 0.0);
  std::vector<std::optional<SortedProposal>> slots(centers.size());
  parallel::parallel_for(0, centers.size(), [&](std::size_t k) { slots[k] = proposal_at(centers[k]); });
  std::optional<SortedProposal> winner;
  for (auto& slot : slots) offer_spatial_proposal(winner, std::move(slot));
  return winner;
}

std::optional<SplitCandidate> gaussian_exact(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                             std::span<const double> weights, std::span<const std::uint64_t> rows,
                                             double parent_loss, std::uint64_t a, std::uint64_t b) {
  std::optional<SplitCandidate> best;
  for (const auto& center : gaussian_centers(c.tree.min_samples_leaf, d, targets, weights, rows, a, b)) {
    std::vector<ValueRow> list = spatial_split_distances(d, rows, a, b, center.first, center.second);
    sort_value_rows(list);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      const double lo = list[i].value, hi = list[i + 1].value;
      if (lo == hi) continue;
      std::optional<double> radius = separating_cut(lo, hi);
      if (!radius) continue;
      offer_split_candidate(best, evaluate_split(c, gaussian_split(a, b, center, *radius), d, targets, weights, rows,
                                                 parent_loss));
    }
  }
  return best;
}

namespace {

// The coordinate pairs in key order.
std::vector<GaussianKey> gaussian_items(const TreeConfig& c, const Dataset& d, std::span<const std::uint64_t> path) {
  std::vector<GaussianKey> items;
  const std::vector<std::uint64_t> cols = spatial_columns(d);
  for (std::size_t i = 0; i < cols.size(); ++i)
    for (std::size_t j = i + 1; j < cols.size(); ++j)
      if (spatial_pair_admitted(c, d, path, cols[i], cols[j])) items.emplace_back(cols[i], cols[j]);
  return items;
}

std::optional<SplitCandidate> gaussian_winner(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                                              double parent_loss, const std::vector<GaussianKey>& items,
                                              const DiagonalOrders* orders, bool defer_rows = false,
                                              std::span<const NodeTerm> terms = {}) {
  std::optional<SortedProposal> winner;
  run_keyed_search_per_feature<GaussianKey, SortedProposal>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<GaussianKey, SortedProposal>> {
        const auto [a, b] = items[i];
        auto r = gaussian_fast(c, d, targets, weights, rows, parent_loss, a, b, orders, terms);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SortedProposal&& p) { offer_spatial_proposal(winner, std::move(p)); });
  return sorted_winner_candidate(std::move(winner), defer_rows);
}

}  // namespace

std::optional<SplitCandidate> gaussian_fast_winner(const TreeConfig& c, const Dataset& d,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path, const DiagonalOrders* orders,
                                                   bool defer_rows, std::span<const NodeTerm> terms) {
  if (d.n_cols() < 2 || rows.empty()) return std::nullopt;
  PhaseTimer timer(ProfilePhase::Gaussian);
  return gaussian_winner(c, d, targets, weights, rows, parent_loss, gaussian_items(c, d, path), orders, defer_rows,
                         terms);
}

void search_gaussian_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path, std::optional<SplitCandidate>& best) {
  if (d.n_cols() < 2 || rows.empty()) return;
  PhaseTimer timer(ProfilePhase::Gaussian);
  const std::vector<GaussianKey> items = gaussian_items(c, d, path);
  if (!spatial_needs_exact(c)) {
    offer_split_candidate(best, gaussian_winner(c, d, targets, weights, rows, parent_loss, items, nullptr));
    return;
  }
  run_keyed_search_per_feature<GaussianKey, SplitCandidate>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<GaussianKey, SplitCandidate>> {
        const auto [a, b] = items[i];
        auto r = gaussian_exact(c, d, targets, weights, rows, parent_loss, a, b);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SplitCandidate&& cand) { offer_split_candidate(best, std::move(cand)); });
}

}  // namespace venlora::core
