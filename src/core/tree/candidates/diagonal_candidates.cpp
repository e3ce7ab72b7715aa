#include <algorithm>
#include <tuple>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

using DiagonalKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

Split diagonal_split(std::uint64_t a, std::uint64_t b, std::uint64_t direction, double threshold) {
  const auto [nx, ny] = kDiagonalNormals[direction];
  return Split{Diagonal2DSplit{a, b, nx, ny, threshold, true}};
}

// Every node row with its projection, computed as the routing computes it, sorted.
std::vector<ValueRow> projections(const Dataset& d, std::span<const std::uint64_t> rows, std::uint64_t a,
                                  std::uint64_t b, std::uint64_t direction, const DiagonalOrders* orders = nullptr) {
  const auto [nx, ny] = kDiagonalNormals[direction];
  const ColumnReader xa(d, orders, a), xb(d, orders, b);
  std::vector<ValueRow> list;
  fill_per_row(rows, list, [&](std::uint64_t r) { return ValueRow{nx * xa(r) + ny * xb(r), r}; });
  sort_value_rows(list);
  return list;
}

// The entries of a per-fit list whose rows the mask holds, in list order;
// large lists are filtered by fixed chunks and joined in chunk order.
std::vector<ValueRow> filtered(const std::vector<ValueRow>& all, std::span<const std::uint8_t> mask,
                               std::size_t expected) {
  // The mask holds distinct rows: as many as the list, and it holds them all.
  if (expected == all.size()) return all;
  std::vector<ValueRow> out;
  if (all.size() < kParallelNodeRows) {
    out.reserve(expected);
    for (const ValueRow& e : all)
      if (mask[e.row]) out.push_back(e);
    return out;
  }
  // One read of the list: each chunk keeps its entries at the front of its
  // own stretch of a staging array, and the kept stretches are then joined.
  const std::size_t chunks = (all.size() + kNodeRowChunk - 1) / kNodeRowChunk;
  ScratchArray<ValueRow> staged(all.size());
  std::vector<std::size_t> kept(chunks, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    const std::size_t lo = k * kNodeRowChunk, hi = std::min(all.size(), lo + kNodeRowChunk);
    std::size_t at = lo;
    for (std::size_t i = lo; i < hi; ++i) {
      staged[at] = all[i];
      at += mask[all[i].row];
    }
    kept[k] = at - lo;
  });
  // Appended in chunk order: a sized list would first be zero-filled.
  std::size_t total = 0;
  for (std::size_t count : kept) total += count;
  out.reserve(total);
  for (std::size_t k = 0; k < chunks; ++k) {
    const ValueRow* from = staged.data() + k * kNodeRowChunk;
    out.insert(out.end(), from, from + kept[k]);
  }
  return out;
}

// Filtering reads the whole per-fit list; below this share of the dataset,
// sorting the node's own rows is cheaper.
constexpr std::uint64_t kFilterShare = 16;

// One flag per dataset row for a node large enough to filter, or empty (a
// small node, or rows listed twice, which a filter would merge).
std::vector<std::uint8_t> node_mask(std::span<const std::uint64_t> rows, std::uint64_t n_rows) {
  std::vector<std::uint8_t> mask;
  if (rows.size() * kFilterShare < n_rows) return mask;
  mask.assign(n_rows, 0);
  for (std::uint64_t r : rows) {
    if (r >= n_rows || mask[r]) return {};
    mask[r] = 1;
  }
  return mask;
}

constexpr std::uint64_t kPresortBudgetEntries = std::uint64_t{1} << 23;
constexpr std::size_t kSideBySideRows = 65536;

// A NaN projection routes right at every threshold; the total order puts a
// negative one first and a positive one last, so in a sorted list they are
// the two ends. Returns how many lead and trail.
std::pair<std::size_t, std::size_t> nan_ends(std::span<const ValueRow> list) {
  std::size_t lead = 0, trail = 0;
  while (lead < list.size() && list[lead].value != list[lead].value) ++lead;
  while (trail < list.size() - lead && list[list.size() - 1 - trail].value != list[list.size() - 1 - trail].value)
    ++trail;
  return {lead, trail};
}

}  // namespace

const std::vector<ValueRow>* DiagonalOrders::find(std::uint64_t a, std::uint64_t b, std::uint64_t direction) const {
  const DiagonalKey key{a, b, direction};
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return nullptr;
  return &lists[static_cast<std::size_t>(it - keys.begin())];
}

namespace {

// Column copies and flat lists stop at this many entries in all.
constexpr std::uint64_t kCopyBudgetEntries = std::uint64_t{1} << 22;

// Copies the columns the disc and periodic searches read, in column order,
// and the sparse lists, each while the budget lasts.
void copy_columns(const Dataset& d, std::span<const SplitterKind> splitters, DiagonalOrders& orders) {
  auto has = [&](auto probe) { return std::any_of(splitters.begin(), splitters.end(), probe); };
  const bool discs =
      has([](const SplitterKind& s) { return std::holds_alternative<Gaussian2DSplitter>(s.value); });
  const bool periodic = has([](const SplitterKind& s) { return std::holds_alternative<PeriodicSplitter>(s.value); });
  const bool lists = has([](const SplitterKind& s) { return std::holds_alternative<SparseSetSplitter>(s.value); });
  const std::uint64_t nc = d.n_cols(), n = d.n_rows();
  auto kinds = d.feature_kinds();
  std::vector<std::uint8_t> wanted(nc, 0);
  if (discs)
    for (std::uint64_t c : spatial_columns(d)) wanted[c] = 1;
  if (periodic) {
    // Without a schema any column may turn out cyclic.
    for (std::uint64_t c = 0; c < nc; ++c)
      if (!d.feature_schema() || (c < kinds.size() && std::holds_alternative<PeriodicKind>(kinds[c].value)))
        wanted[c] = 1;
  }
  std::uint64_t budget = kCopyBudgetEntries;
  orders.columns.resize(nc);
  std::vector<std::uint64_t> copied;
  for (std::uint64_t c = 0; c < nc; ++c)
    if (wanted[c] && n <= budget) {
      budget -= n;
      copied.push_back(c);
    }
  const auto values = d.values();
  orders.cycle_codes.resize(nc);
  parallel::parallel_for(0, copied.size(), [&](std::size_t k) {
    const std::uint64_t c = copied[k];
    std::vector<double>& column = orders.columns[c];
    column.resize(n);
    for (std::uint64_t r = 0; r < n; ++r) column[r] = values[r * nc + c];
    // A schema's period is the column's whatever the splitter says.
    const auto* cyclic = periodic && d.feature_schema() && c < kinds.size()
                             ? std::get_if<PeriodicKind>(&kinds[c].value)
                             : nullptr;
    if (cyclic && cyclic->period > 0) {
      auto& codes = orders.cycle_codes[c];
      codes.period = static_cast<double>(cyclic->period);
      build_cycle_codes(column, codes.period, codes.code, codes.values);
    }
  });
  if (!lists) return;
  orders.sparse_lists.resize(d.n_sparse_sets());
  for (std::size_t s = 0; s < d.n_sparse_sets(); ++s) {
    const auto& column = d.sparse_sets()[s];
    std::uint64_t total = 0;
    for (std::uint64_t r = 0; r < n && r < column.size(); ++r) total += column[r].size();
    if (n + 1 + total > budget) continue;
    budget -= n + 1 + total;
    DiagonalOrders::FlatLists& flat = orders.sparse_lists[s];
    flat.offsets.resize(n + 1);
    flat.ids.reserve(total);
    for (std::uint64_t r = 0; r < n; ++r) {
      flat.offsets[r] = flat.ids.size();
      if (r < column.size()) flat.ids.insert(flat.ids.end(), column[r].begin(), column[r].end());
    }
    flat.offsets[n] = flat.ids.size();
    bool one_each = true;
    for (std::uint64_t r = 0; r < n && one_each; ++r) one_each = flat.offsets[r + 1] - flat.offsets[r] == 1;
    flat.one_each = one_each;
  }
}

}  // namespace

std::shared_ptr<const DiagonalOrders> presort_diagonal_projections(const Dataset& d,
                                                                   std::span<const SplitterKind> splitters) {
  const bool oblique = std::any_of(splitters.begin(), splitters.end(), [](const SplitterKind& s) {
    return std::holds_alternative<Diagonal2DSplitter>(s.value);
  });
  const bool others = std::any_of(splitters.begin(), splitters.end(), [](const SplitterKind& s) {
    return std::holds_alternative<Gaussian2DSplitter>(s.value) || std::holds_alternative<PeriodicSplitter>(s.value) ||
           std::holds_alternative<SparseSetSplitter>(s.value);
  });
  if (!oblique && !others) return nullptr;
  auto orders = std::make_shared<DiagonalOrders>();
  orders->n_rows = d.n_rows();
  copy_columns(d, splitters, *orders);
  const std::vector<std::uint64_t> cols = spatial_columns(d);
  if (!oblique || cols.size() < 2 || d.n_rows() == 0) return orders;
  auto kinds = d.feature_kinds();
  auto coordinate = [&](std::uint64_t f) {
    return f >= kinds.size() || std::holds_alternative<NumericKind>(kinds[f].value) ||
           std::holds_alternative<SpatialKind>(kinds[f].value);
  };
  const std::uint64_t budget_lists = std::max<std::uint64_t>(kPresortBudgetEntries / d.n_rows(), 3);
  for (std::size_t i = 0; i < cols.size(); ++i)
    for (std::size_t j = i + 1; j < cols.size(); ++j)
      if (coordinate(cols[i]) && coordinate(cols[j]))
        for (std::uint64_t dir = 0; dir < 3 && orders->keys.size() < budget_lists; ++dir)
          orders->keys.emplace_back(cols[i], cols[j], dir);
  orders->lists.resize(orders->keys.size());
  std::vector<std::uint64_t> all_rows(d.n_rows());
  for (std::uint64_t r = 0; r < d.n_rows(); ++r) all_rows[r] = r;
  parallel::parallel_for(0, orders->keys.size(), [&](std::size_t k) {
    const auto [a, b, dir] = orders->keys[k];
    orders->lists[k] = projections(d, all_rows, a, b, dir);
  });
  return orders;
}

namespace {

// A node's sorted list of one direction with its rows' scan terms, NaN
// projections set aside (they route right at every threshold). The terms
// are in `unit_entries` when every weight is 1, else in `entries`.
struct ObliqueList {
  SortedProposal sorted;
  bool unit = false;
  ScratchArray<ScanEntry> entries;
  ScratchArray<UnitScanEntry> unit_entries;
  BinStats extra;
};

std::optional<ObliqueList> oblique_list(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                        std::span<const double> weights, std::span<const std::uint64_t> rows,
                                        std::uint64_t a, std::uint64_t b, std::uint64_t direction,
                                        const std::vector<ValueRow>* presorted, std::span<const std::uint8_t> mask,
                                        const DiagonalOrders* orders, bool unit_weights) {
  if (rows.size() < 2 * c.tree.min_samples_leaf) return std::nullopt;
  ObliqueList out;
  out.unit = unit_weights;
  SortedProposal& sp = out.sorted;
  if (presorted && !mask.empty() && presorted->size() == mask.size())
    sp.list = filtered(*presorted, mask, rows.size());
  else
    sp.list = projections(d, rows, a, b, direction, orders);
  // NaN projections leave the scan and go right, in list order.
  const auto [lead, trail] = nan_ends(sp.list);
  const std::size_t n = sp.list.size();
  for (std::size_t i = 0; i < lead; ++i) sp.always_right.push_back(sp.list[i].row);
  for (std::size_t i = n - trail; i < n; ++i) sp.always_right.push_back(sp.list[i].row);
  for (std::uint64_t r : sp.always_right) out.extra.add_row(targets[r], weights[r]);
  // Each row's weight and target gathered once in list order, in parallel
  // chunks (the reads are scattered).
  if (unit_weights) {
    fill_per_position(n - lead - trail, out.unit_entries, [&](std::size_t i) {
      const ValueRow& e = sp.list[lead + i];
      return UnitScanEntry{e.value, targets[e.row]};
    });
  } else {
    fill_per_position(n - lead - trail, out.entries, [&](std::size_t i) {
      const ValueRow& e = sp.list[lead + i];
      return ScanEntry{e.value, weights[e.row], targets[e.row]};
    });
  }
  sp.list.resize(n - trail);
  if (lead > 0) sp.list.erase(sp.list.begin(), sp.list.begin() + static_cast<std::ptrdiff_t>(lead));
  return out;
}

std::optional<SortedProposal> scan_oblique(const TreeConfig& c, ObliqueList&& list, double parent_loss,
                                           std::uint64_t a, std::uint64_t b, std::uint64_t direction) {
  auto make_split = [&](double t) { return diagonal_split(a, b, direction, t); };
  auto p = list.unit ? scan_sorted_entries(std::span<const UnitScanEntry>(list.unit_entries), list.extra,
                                           c.tree.min_samples_leaf, parent_loss, LineCut{}, make_split)
                     : scan_sorted_entries(std::span<const ScanEntry>(list.entries), list.extra,
                                           c.tree.min_samples_leaf, parent_loss, LineCut{}, make_split);
  if (!p) return std::nullopt;
  list.sorted.proposal = std::move(*p);
  return std::move(list.sorted);
}

// The list of normal (-1, 1) from the list of normal (1, -1), when no
// projection is NaN or zero.
std::optional<ObliqueList> mirrored(const ObliqueList& from) {
  if (!from.sorted.always_right.empty()) return std::nullopt;
  const std::vector<ValueRow>& src = from.sorted.list;
  ObliqueList out;
  out.unit = from.unit;
  out.sorted.list.resize(src.size());
  if (from.unit)
    out.unit_entries.resize(src.size());
  else
    out.entries.resize(src.size());
  const bool whole = visit_mirrored(std::span<const ValueRow>(src), [&](std::size_t at, std::size_t k, double v) {
    out.sorted.list[at] = ValueRow{v, src[k].row};
    if (from.unit) {
      out.unit_entries[at] = UnitScanEntry{v, from.unit_entries[k].y};
    } else {
      out.entries[at] = from.entries[k];
      out.entries[at].value = v;
    }
  });
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

std::optional<SortedProposal> diagonal_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t direction, const std::vector<ValueRow>* presorted,
                                            std::span<const std::uint8_t> mask, const DiagonalOrders* orders,
                                            bool unit_weights) {
  auto list = oblique_list(c, d, targets, weights, rows, a, b, direction, presorted, mask, orders, unit_weights);
  if (!list) return std::nullopt;
  return scan_oblique(c, std::move(*list), parent_loss, a, b, direction);
}

std::optional<SplitCandidate> diagonal_exact(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                             std::span<const double> weights, std::span<const std::uint64_t> rows,
                                             double parent_loss, std::uint64_t a, std::uint64_t b,
                                             std::uint64_t direction) {
  std::vector<ValueRow> list = projections(d, rows, a, b, direction);
  std::optional<SplitCandidate> best;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    const double lo = list[i].value, hi = list[i + 1].value;
    if (lo == hi) continue;
    std::optional<double> t = separating_cut(lo, hi);
    if (!t) continue;
    offer_split_candidate(best, evaluate_split(c, diagonal_split(a, b, direction, *t), d, targets, weights, rows,
                                               parent_loss));
  }
  return best;
}

namespace {

// The work items in key order: pairs (a, b) with b after a, directions in
// order. Each item is a task of its own, so one pair still uses three threads.
std::vector<DiagonalKey> diagonal_items(const TreeConfig& c, const Dataset& d, std::span<const std::uint64_t> path) {
  std::vector<DiagonalKey> items;
  const std::vector<std::uint64_t> cols = spatial_columns(d);
  for (std::size_t i = 0; i < cols.size(); ++i)
    for (std::size_t j = i + 1; j < cols.size(); ++j)
      if (spatial_pair_admitted(c, d, path, cols[i], cols[j]))
        for (std::uint64_t dir = 0; dir < 3; ++dir) items.emplace_back(cols[i], cols[j], dir);
  return items;
}

std::optional<SplitCandidate> diagonal_winner(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                                              double parent_loss, const std::vector<DiagonalKey>& items,
                                              const DiagonalOrders* orders, bool defer_rows = false,
                                              bool unit_weights = false) {
  if (items.empty()) return std::nullopt;
  const bool presorted = orders && orders->n_rows == d.n_rows() && !orders->keys.empty();
  const std::vector<std::uint8_t> mask = presorted ? node_mask(rows, d.n_rows()) : std::vector<std::uint8_t>();
  // Tasks: each item alone, except that direction 2 follows direction 1 of
  // its pair in one task and is mirrored from its list, which costs less
  // than a filter and a gather of its own. In large nodes the two scans then
  // run side by side, so the task's chain grows only by the mirror.
  const bool side_by_side = rows.size() >= kSideBySideRows && parallel::current_concurrency() > 1;
  std::vector<std::size_t> task_items;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [a, b, dir] = items[i];
    const bool follows = dir == 2 && i > 0 && items[i - 1] == DiagonalKey{a, b, 1};
    if (!follows) task_items.push_back(i);
  }
  std::optional<SortedProposal> winner;
  run_keyed_search<DiagonalKey, SortedProposal>(
      task_items.size(),
      [&](std::size_t t) {
        KeyedResults<DiagonalKey, SortedProposal> out;
        const std::size_t i = task_items[t];
        const auto [a, b, dir] = items[i];
        auto list_of = [&](std::uint64_t direction) {
          const std::vector<ValueRow>* presorted_list = mask.empty() ? nullptr : orders->find(a, b, direction);
          return oblique_list(c, d, targets, weights, rows, a, b, direction, presorted_list, mask, orders,
                              unit_weights);
        };
        auto keep = [&](std::uint64_t direction, std::optional<ObliqueList>&& list) {
          if (!list) return;
          auto p = scan_oblique(c, std::move(*list), parent_loss, a, b, direction);
          if (p) out.emplace_back(DiagonalKey{a, b, direction}, std::move(*p));
        };
        std::optional<ObliqueList> first = list_of(dir);
        const bool pair_follows = dir == 1 && i + 1 < items.size() && items[i + 1] == DiagonalKey{a, b, 2};
        if (!pair_follows) {
          keep(dir, std::move(first));
          return out;
        }
        std::optional<ObliqueList> second;
        if (first) second = mirrored(*first);
        if (!second) second = list_of(2);
        if (!side_by_side || !first || !second) {
          keep(1, std::move(first));
          keep(2, std::move(second));
          return out;
        }
        std::optional<SortedProposal> p1, p2;
        parallel::join([&] { p1 = scan_oblique(c, std::move(*first), parent_loss, a, b, 1); },
                       [&] { p2 = scan_oblique(c, std::move(*second), parent_loss, a, b, 2); });
        if (p1) out.emplace_back(DiagonalKey{a, b, 1}, std::move(*p1));
        if (p2) out.emplace_back(DiagonalKey{a, b, 2}, std::move(*p2));
        return out;
      },
      [&](SortedProposal&& p) { offer_spatial_proposal(winner, std::move(p)); });
  return sorted_winner_candidate(std::move(winner), defer_rows);
}

}  // namespace

std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& c, const Dataset& d,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path, const DiagonalOrders* orders,
                                                   bool defer_rows, bool unit_weights) {
  if (d.n_cols() < 2) return std::nullopt;
  PhaseTimer timer(ProfilePhase::Diagonal);
  return diagonal_winner(c, d, targets, weights, rows, parent_loss, diagonal_items(c, d, path), orders, defer_rows,
                         unit_weights);
}

void search_diagonal_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path, std::optional<SplitCandidate>& best,
                            const DiagonalOrders* orders) {
  if (d.n_cols() < 2) return;
  PhaseTimer timer(ProfilePhase::Diagonal);
  const std::vector<DiagonalKey> items = diagonal_items(c, d, path);
  if (!spatial_needs_exact(c)) {
    offer_split_candidate(best, diagonal_winner(c, d, targets, weights, rows, parent_loss, items, orders));
    return;
  }
  run_keyed_search_per_feature<DiagonalKey, SplitCandidate>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<DiagonalKey, SplitCandidate>> {
        const auto [a, b, dir] = items[i];
        auto r = diagonal_exact(c, d, targets, weights, rows, parent_loss, a, b, dir);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SplitCandidate&& cand) { offer_split_candidate(best, std::move(cand)); });
}

}  // namespace venlora::core
