#include <algorithm>
#include <tuple>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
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
  std::vector<ValueRow> out;
  if (all.size() < kParallelNodeRows) {
    out.reserve(expected);
    for (const ValueRow& e : all)
      if (mask[e.row]) out.push_back(e);
    return out;
  }
  const std::size_t chunks = (all.size() + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<std::size_t> starts(chunks + 1, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    const std::size_t hi = std::min(all.size(), (k + 1) * kNodeRowChunk);
    std::size_t n = 0;
    for (std::size_t i = k * kNodeRowChunk; i < hi; ++i) n += mask[all[i].row];
    starts[k + 1] = n;
  });
  for (std::size_t k = 0; k < chunks; ++k) starts[k + 1] += starts[k];
  out.resize(starts[chunks]);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    const std::size_t hi = std::min(all.size(), (k + 1) * kNodeRowChunk);
    std::size_t at = starts[k];
    for (std::size_t i = k * kNodeRowChunk; i < hi; ++i)
      if (mask[all[i].row]) out[at++] = all[i];
  });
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
  std::vector<std::uint8_t> wanted(nc, 0);
  if (discs)
    for (std::uint64_t c : spatial_columns(d)) wanted[c] = 1;
  if (periodic) {
    // Without a schema any column may turn out cyclic.
    auto kinds = d.feature_kinds();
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
  parallel::parallel_for(0, copied.size(), [&](std::size_t k) {
    const std::uint64_t c = copied[k];
    std::vector<double>& column = orders.columns[c];
    column.resize(n);
    for (std::uint64_t r = 0; r < n; ++r) column[r] = values[r * nc + c];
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

std::optional<SortedProposal> diagonal_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t direction, const std::vector<ValueRow>* presorted,
                                            std::span<const std::uint8_t> mask, const DiagonalOrders* orders) {
  if (rows.size() < 2 * c.tree.min_samples_leaf) return std::nullopt;
  SortedProposal out;
  if (presorted && !mask.empty() && presorted->size() == mask.size())
    out.list = filtered(*presorted, mask, rows.size());
  else
    out.list = projections(d, rows, a, b, direction, orders);
  // NaN projections leave the scan and go right, in list order.
  const auto [lead, trail] = nan_ends(out.list);
  const std::size_t n = out.list.size();
  BinStats extra;
  for (std::size_t i = 0; i < lead; ++i) out.always_right.push_back(out.list[i].row);
  for (std::size_t i = n - trail; i < n; ++i) out.always_right.push_back(out.list[i].row);
  for (std::uint64_t r : out.always_right) extra.add_row(targets[r], weights[r]);
  // Each row's terms gathered once in list order, in parallel chunks (the
  // reads are scattered).
  ScratchArray<ScanEntry> entries;
  fill_per_position(n - lead - trail, entries, [&](std::size_t i) {
    const ValueRow& e = out.list[lead + i];
    const double w = weights[e.row], y = targets[e.row], wy = w * y;
    return ScanEntry{e.value, w, wy, y * wy};
  });
  const std::span<const ScanEntry> scanned = entries;
  auto p = scan_sorted_entries(scanned, extra, c.tree.min_samples_leaf, parent_loss, LineCut{},
                               [&](double t) { return diagonal_split(a, b, direction, t); });
  if (!p) return std::nullopt;
  out.list.resize(n - trail);
  if (lead > 0) out.list.erase(out.list.begin(), out.list.begin() + static_cast<std::ptrdiff_t>(lead));
  out.proposal = std::move(*p);
  return out;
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
                                              const DiagonalOrders* orders, bool defer_rows = false) {
  if (items.empty()) return std::nullopt;
  const bool presorted = orders && orders->n_rows == d.n_rows() && !orders->keys.empty();
  const std::vector<std::uint8_t> mask = presorted ? node_mask(rows, d.n_rows()) : std::vector<std::uint8_t>();
  std::optional<SortedProposal> winner;
  run_keyed_search_per_feature<DiagonalKey, SortedProposal>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<DiagonalKey, SortedProposal>> {
        const auto [a, b, dir] = items[i];
        const std::vector<ValueRow>* list = mask.empty() ? nullptr : orders->find(a, b, dir);
        auto r = diagonal_fast(c, d, targets, weights, rows, parent_loss, a, b, dir, list, mask, orders);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SortedProposal&& p) { offer_spatial_proposal(winner, std::move(p)); });
  if (!winner) return std::nullopt;
  if (defer_rows) return deferred_sorted_candidate(std::move(*winner));
  return materialize_sorted_proposal(std::move(*winner));
}

}  // namespace

std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& c, const Dataset& d,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path, const DiagonalOrders* orders,
                                                   bool defer_rows) {
  if (d.n_cols() < 2) return std::nullopt;
  PhaseTimer timer(ProfilePhase::Diagonal);
  return diagonal_winner(c, d, targets, weights, rows, parent_loss, diagonal_items(c, d, path), orders, defer_rows);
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
