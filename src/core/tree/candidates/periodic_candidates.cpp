#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/periodic_intervals.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/node.hpp"
#include "core/tree/value_order.hpp"

namespace venlora::core {

namespace {

using Group = PeriodicGroup;

// The groups of a node's reduced values: sorted by (value, row), a value
// within 1e-12 of a group's first value joins that group, and each group sums
// its rows in that order.
std::vector<Group> groups_by_sorting(std::span<const double> reduced, std::span<const double> targets,
                                     std::span<const double> weights, std::span<const std::uint64_t> rows) {
  std::vector<ValueRow> pairs;
  fill_per_position(rows.size(), pairs, [&](std::size_t i) { return ValueRow{reduced[i], rows[i]}; });
  std::erase_if(pairs, [](const ValueRow& e) { return !std::isfinite(e.value); });
  sort_value_rows(pairs);
  std::vector<Group> groups;
  for (const auto& [v, r] : pairs) {
    if (groups.empty() || !(std::fabs(v - groups.back().value) <= 1e-12)) groups.push_back({v, {}});
    groups.back().stats.add_row(targets[r], weights[r]);
  }
  return groups;
}

// The same groups without sorting the rows, for columns of few distinct values
// (hours, weekdays): each distinct value sums its rows in ascending row order,
// which is its stretch of the sorted list. Gives up (none) on too many distinct
// values, or when two distinct values would share a group, whose rows the
// sorted list interleaves.
std::optional<std::vector<Group>> groups_without_sorting(const Dataset& d, const ColumnReader& column,
                                                         std::span<const double> targets,
                                                         std::span<const double> weights,
                                                         std::span<const std::uint64_t> rows, double p,
                                                         std::span<const double> reduced) {
  constexpr std::size_t kMaxDistinct = 256;
  constexpr std::size_t kSlots = 1024;  // open addressing, at most a quarter full
  // The scattered reads run in parallel chunks; key 0 (a NaN's) marks a
  // value that takes no part. The sums then run in row order on this thread.
  // Rows already ascending take the values read in node order.
  struct Term {
    std::uint64_t key;
    double y, w;
  };
  auto term = [&](std::uint64_t r, double v) {
    return Term{std::isfinite(v) ? total_order_key(v) : 0, targets[r], weights[r]};
  };
  ScratchArray<Term> terms;
  if (std::is_sorted(rows.begin(), rows.end())) {
    fill_per_position(rows.size(), terms, [&](std::size_t i) { return term(rows[i], reduced[i]); });
  } else {
    const std::vector<std::uint64_t> ascending = ascending_rows(rows, d.n_rows());
    fill_per_position(ascending.size(), terms, [&](std::size_t i) {
      const std::uint64_t r = ascending[i];
      return term(r, reduce_into_cycle(column(r), p));
    });
  }
  std::vector<std::uint64_t> keys;  // distinct values by total-order key, in first-seen order
  std::vector<Group> seen;
  std::vector<std::uint32_t> slot_of(kSlots, 0);  // index + 1 into keys, 0 when free
  std::uint64_t last_key = 0;
  std::size_t last = 0;
  for (const Term& t : terms) {
    if (t.key == 0) continue;
    if (t.key != last_key) {
      std::size_t h = static_cast<std::size_t>((t.key * 0x9E3779B97F4A7C15ull) >> 54);
      while (slot_of[h] != 0 && keys[slot_of[h] - 1] != t.key) h = (h + 1) % kSlots;
      if (slot_of[h] == 0) {
        if (keys.size() == kMaxDistinct) return std::nullopt;
        keys.push_back(t.key);
        seen.push_back({total_order_value(t.key), {}});
        slot_of[h] = static_cast<std::uint32_t>(keys.size());
      }
      last = slot_of[h] - 1;
      last_key = t.key;
    }
    seen[last].stats.add_row(t.y, t.w);
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Group> groups;
  groups.reserve(order.size());
  for (std::size_t i : order) {
    if (!groups.empty() && std::fabs(seen[i].value - groups.back().value) <= 1e-12) return std::nullopt;
    groups.push_back(seen[i]);
  }
  return groups;
}

// The groups through the per-fit codes of the column: each code sums its rows
// in ascending row order, as groups_without_sorting does. None when two
// present values lie within 1e-12 of each other.
std::optional<std::vector<Group>> groups_from_codes(const DiagonalOrders::CycleCodes& codes,
                                                    std::span<const double> targets, std::span<const double> weights,
                                                    std::span<const std::uint64_t> rows, std::uint64_t n_rows) {
  std::array<BinStats, DiagonalOrders::kMaxCycleCodes> stats{};
  auto add = [&](std::uint64_t r) {
    const std::uint8_t k = codes.code[r];
    if (k != DiagonalOrders::kNoCycleCode) stats[k].add_row(targets[r], weights[r]);
  };
  if (std::is_sorted(rows.begin(), rows.end())) {
    for (std::uint64_t r : rows) add(r);
  } else {
    for (std::uint64_t r : ascending_rows(rows, n_rows)) add(r);
  }
  std::vector<Group> groups;
  for (std::size_t k = 0; k < codes.values.size(); ++k) {
    if (stats[k].count == 0) continue;
    if (!groups.empty() && std::fabs(codes.values[k] - groups.back().value) <= 1e-12) return std::nullopt;
    groups.push_back({codes.values[k], stats[k]});
  }
  return groups;
}

// The column's codes when they were built for this period.
const DiagonalOrders::CycleCodes* cycle_codes_of(const Dataset& d, const DiagonalOrders* orders, std::uint64_t c,
                                                 double period) {
  if (!orders || orders->n_rows != d.n_rows() || c >= orders->cycle_codes.size()) return nullptr;
  const auto& codes = orders->cycle_codes[c];
  if (codes.code.empty() || codes.period != period) return nullptr;
  return &codes;
}

Split periodic_split(std::uint64_t c, double period, double start, double end) {
  return Split{PeriodicIntervalSplit{c, period, start, end, true}};
}

}  // namespace

bool periodic_sparse_needs_exact(const TreeConfig& c) {
  return !c.loss.is_squared() || (c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0) ||
         c.graph_split_regularization.has_value();
}

void build_cycle_codes(std::span<const double> column, double period, std::vector<std::uint8_t>& code,
                       std::vector<double>& values) {
  code.clear();
  values.clear();
  // Distinct keys of the finite reduced values, in a small open-addressing table.
  constexpr std::size_t kSlots = 1024;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> slot_of(kSlots, 0);  // index + 1 into keys, 0 when free
  auto slot = [&](std::uint64_t key) {
    std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
    while (slot_of[h] != 0 && keys[slot_of[h] - 1] != key) h = (h + 1) % kSlots;
    return h;
  };
  for (double v : column) {
    const double u = reduce_into_cycle(v, period);
    if (!std::isfinite(u)) continue;
    const std::uint64_t key = total_order_key(u);
    const std::size_t h = slot(key);
    if (slot_of[h] != 0) continue;
    if (keys.size() == DiagonalOrders::kMaxCycleCodes) return;
    keys.push_back(key);
    slot_of[h] = static_cast<std::uint32_t>(keys.size());
  }
  std::vector<std::uint64_t> ascending = keys;
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::uint8_t> rank(keys.size());
  for (std::size_t k = 0; k < ascending.size(); ++k) {
    rank[slot_of[slot(ascending[k])] - 1] = static_cast<std::uint8_t>(k);
    values.push_back(total_order_value(ascending[k]));
  }
  code.resize(column.size());
  for (std::size_t r = 0; r < column.size(); ++r) {
    const double u = reduce_into_cycle(column[r], period);
    code[r] = std::isfinite(u) ? rank[slot_of[slot(total_order_key(u))] - 1] : DiagonalOrders::kNoCycleCode;
  }
}

double reduce_into_cycle(double v, double p) {
  if (v >= 0.0 && v < p) return v;  // fmod is exact: the remainder is v itself
  double m = std::fmod(v, p);
  if (m < 0.0) m += std::fabs(p);
  return m;
}

std::vector<double> periodic_boundaries(std::span<const double> u, double p) {
  const std::size_t k = u.size();
  std::vector<double> out(u.begin(), u.end());
  out.reserve(2 * k);
  for (std::size_t i = 0; i < k; ++i) {
    const double gap = reduce_into_cycle(u[(i + 1) % k] - u[i], p);
    out.push_back(reduce_into_cycle(u[i] + gap / 2.0, p));
  }
  return out;
}

std::optional<double> periodic_period(const Dataset& d, std::span<const std::uint64_t> rows, std::uint64_t c,
                                      double p, const DiagonalOrders* orders) {
  if (d.feature_schema()) {
    auto kinds = d.feature_kinds();
    if (c >= kinds.size()) return std::nullopt;
    const auto* k = std::get_if<PeriodicKind>(&kinds[c].value);
    if (!k || k->period == 0) return std::nullopt;
    return static_cast<double>(k->period);
  }
  std::uint64_t n = 0;
  double lo = 0.0, hi = 0.0;
  const ColumnReader column(d, orders, c);
  for (std::uint64_t r : rows) {
    const double v = column(r);
    if (!std::isfinite(v)) continue;
    if (v < 0.0 || v > p) return std::nullopt;
    lo = n == 0 ? v : std::min(lo, v);
    hi = n == 0 ? v : std::max(hi, v);
    ++n;
  }
  if (n < 2 || !(lo <= 0.25 * p) || !(hi >= 0.75 * p)) return std::nullopt;
  return p;
}

KeyedCandidate search_periodic_fast(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                    std::span<const double> weights, std::span<const std::uint64_t> rows,
                                    std::span<const std::uint64_t> path, std::uint64_t c, double parent_loss,
                                    double period, const DiagonalOrders* orders, bool defer_rows) {
  const std::uint64_t feature[1] = {c};
  if (!split_features_allowed(cfg, path, feature)) return std::nullopt;
  const std::optional<double> p = periodic_period(d, rows, c, period, orders);
  if (!p) return std::nullopt;
  const std::uint64_t m = cfg.tree.min_samples_leaf;
  const ColumnReader column(d, orders, c);
  const DiagonalOrders::CycleCodes* codes = cycle_codes_of(d, orders, c, *p);
  std::optional<std::vector<Group>> grouped;
  if (codes) grouped = groups_from_codes(*codes, targets, weights, rows, d.n_rows());
  // Otherwise each node row's reduced value, read once in node order: the
  // grouping and the partition of the winner both use it.
  ScratchArray<double> reduced;
  if (!grouped) {
    codes = nullptr;
    fill_per_row(rows, reduced, [&](std::uint64_t r) { return reduce_into_cycle(column(r), *p); });
    grouped = groups_without_sorting(d, column, targets, weights, rows, *p, reduced);
    if (!grouped) grouped = groups_by_sorting(reduced, targets, weights, rows);
  }
  std::vector<Group> groups = std::move(*grouped);
  std::uint64_t finite_rows = 0;
  for (const Group& g : groups) finite_rows += g.stats.count;
  if (finite_rows < 2 * m) return std::nullopt;
  if (groups.size() < 2) return std::nullopt;
  std::vector<double> values(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) values[g] = groups[g].value;
  const std::vector<double> bounds = periodic_boundaries(values, *p);
  BinStats totals;
  for (const Group& g : groups) totals += g.stats;
  const double parent = parent_loss == 0.0 ? sse(totals) : parent_loss;

  const std::optional<PeriodicChoice> choice = choose_periodic_interval(groups, bounds, *p, totals, parent, m);
  if (!choice) return std::nullopt;
  SplitCandidate cand;
  cand.split = periodic_split(c, *p, choice->start, choice->end);
  cand.gain = choice->gain;
  const BinStats best_left = choice->left;
  // The routing's test with its phases of start and end worked out once.
  const auto& interval = std::get<PeriodicIntervalSplit>(cand.split.value);
  const double start_phase = reduce_into_cycle(interval.start, *p), end_phase = reduce_into_cycle(interval.end, *p);
  cand.left_statistics = best_left;
  cand.right_statistics = totals - best_left;
  auto held = std::make_shared<ScratchArray<double>>(std::move(reduced));
  auto write_rows = [held, codes, rows, targets, weights, best_left, totals, start_phase,
                     end_phase](SplitCandidate& out) {
    const ScratchArray<double>& values = *held;
    // A value is finite exactly when its reduced value is; a coded row's
    // reduced value is its code's.
    std::vector<std::uint8_t> side;
    fill_per_position(rows.size(), side, [&](std::size_t i) {
      double v = 0.0;
      if (codes) {
        const std::uint8_t k = codes->code[rows[i]];
        if (k == DiagonalOrders::kNoCycleCode) return std::uint8_t{0};
        v = codes->values[k];
      } else {
        v = values[i];
      }
      return static_cast<std::uint8_t>(std::isfinite(v) && in_periodic_interval(start_phase, end_phase, v) ? 1 : 0);
    });
    split_rows_by_side(rows, side, out.left_rows, out.right_rows);
    // Values merged within 1e-12 may fall either side of a boundary one of
    // them defines; the children then take the sums of the rows they really hold.
    const bool groups_agree = out.left_rows.size() == best_left.count &&
                              out.right_rows.size() == totals.count - best_left.count;
    if (!groups_agree) {
      BinStats left_rows_stats, right_rows_stats;
      for (std::uint64_t r : out.left_rows) left_rows_stats.add_row(targets[r], weights[r]);
      for (std::uint64_t r : out.right_rows) right_rows_stats.add_row(targets[r], weights[r]);
      out.left_statistics = left_rows_stats;
      out.right_statistics = right_rows_stats;
    }
  };
  write_or_defer_rows(cand, defer_rows, std::move(write_rows));
  return std::pair{c, std::move(cand)};
}

std::vector<SplitCandidate> periodic_offers(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, double period, std::span<const std::uint64_t> path,
                                            const DiagonalOrders* orders, bool defer_rows) {
  std::vector<SplitCandidate> out;
  if (!(std::isfinite(period) && period > 0.0)) return out;
  PhaseTimer timer(ProfilePhase::Periodic);
  const bool exact = periodic_sparse_needs_exact(cfg);
  run_keyed_search_per_feature<std::uint64_t, SplitCandidate>(
      d.n_cols(),
      [&](std::uint64_t col) {
        return exact ? search_periodic_exact(cfg, d, targets, weights, rows, path, col, parent_loss, period)
                     : search_periodic_fast(cfg, d, targets, weights, rows, path, col, parent_loss, period, orders,
                                            defer_rows);
      },
      [&](SplitCandidate&& cand) { out.push_back(std::move(cand)); });
  return out;
}

void search_periodic_splits(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            double period, std::span<const std::uint64_t> path, std::optional<SplitCandidate>& best) {
  for (auto& cand : periodic_offers(cfg, d, targets, weights, rows, parent_loss, period, path))
    offer_split_candidate(best, std::move(cand));
}

}  // namespace venlora::core
