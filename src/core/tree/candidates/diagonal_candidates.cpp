#include <algorithm>
#include <iterator>
#include <memory>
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

// Keeps the positions i < n that keep(i) holds, in order: size(count) sizes
// the output, then put(at, i) stores position i as the at-th kept one.
// Every position is put and only a kept one advances `at` (which one is
// kept is a coin toss to the branch predictor), until the kept ones are all
// placed, so no write passes the end. Large counts run by fixed chunks,
// each counting its kept positions and then writing them where the counts
// of the chunks before it end.
template <class Keep, class Size, class Put>
void keep_positions(std::size_t n, Keep&& keep, Size&& size, Put&& put) {
  auto count_in = [&](std::size_t lo, std::size_t hi) {
    std::size_t count = 0;
    for (std::size_t i = lo; i < hi; ++i) count += keep(i) ? 1 : 0;
    return count;
  };
  auto put_in = [&](std::size_t lo, std::size_t hi, std::size_t at, std::size_t end) {
    for (std::size_t i = lo; i < hi && at < end; ++i) {
      put(at, i);
      at += keep(i) ? 1 : 0;
    }
  };
  if (n < kParallelNodeRows) {
    const std::size_t count = count_in(0, n);
    size(count);
    put_in(0, n, 0, count);
    return;
  }
  const std::size_t chunks = (n + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<std::size_t> start(chunks + 1, 0);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    start[k + 1] = count_in(k * kNodeRowChunk, std::min(n, (k + 1) * kNodeRowChunk));
  });
  for (std::size_t k = 0; k < chunks; ++k) start[k + 1] += start[k];
  size(start[chunks]);
  parallel::parallel_for(0, chunks, [&](std::size_t k) {
    put_in(k * kNodeRowChunk, std::min(n, (k + 1) * kNodeRowChunk), start[k], start[k + 1]);
  });
}

// Filtering reads the whole per-fit list; below this share of the dataset,
// sorting the node's own rows is cheaper.
constexpr std::uint64_t kFilterShare = 16;

// One flag per dataset row for a node large enough to filter (or, with
// `any_size`, for any node), or empty (a small node, or rows listed twice,
// which a filter would merge).
std::vector<std::uint8_t> node_mask(std::span<const std::uint64_t> rows, std::uint64_t n_rows, bool any_size) {
  std::vector<std::uint8_t> mask;
  if (!any_size && rows.size() * kFilterShare < n_rows) return mask;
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

std::shared_ptr<const ObliqueNodeList> ObliqueCarry::find(std::uint64_t a, std::uint64_t b,
                                                          std::uint64_t direction) const {
  const DiagonalKey key{a, b, direction};
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return nullptr;
  return lists[static_cast<std::size_t>(it - keys.begin())];
}

const std::vector<ValueRow>* DiagonalOrders::find(std::uint64_t a, std::uint64_t b, std::uint64_t direction) const {
  const DiagonalKey key{a, b, direction};
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  if (it == keys.end() || *it != key) return nullptr;
  return &lists[static_cast<std::size_t>(it - keys.begin())];
}

namespace {

// Column copies and flat lists stop at this many entries in all.
constexpr std::uint64_t kCopyBudgetEntries = std::uint64_t{1} << 22;

void copy_sparse_lists(const Dataset& d, std::uint64_t& budget, DiagonalOrders& orders);

// Copies the columns the disc and periodic searches read, in column order,
// the sparse lists, and the disc pairs' points, each while the budget lasts.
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
  if (lists) copy_sparse_lists(d, budget, orders);
  if (!discs) return;
  // Both coordinates of each disc pair side by side, while the budget lasts:
  // a node's points are read at scattered rows, one cache line each rather
  // than one in each column.
  const std::vector<std::uint64_t> cols = spatial_columns(d);
  for (std::size_t i = 0; i < cols.size(); ++i)
    for (std::size_t j = i + 1; j < cols.size(); ++j)
      if (2 * n <= budget) {
        budget -= 2 * n;
        orders.pair_points.push_back({cols[i], cols[j], {}});
      }
  parallel::parallel_for(0, orders.pair_points.size(), [&](std::size_t k) {
    auto& pair = orders.pair_points[k];
    pair.xy.resize(n);
    for (std::uint64_t r = 0; r < n; ++r) pair.xy[r] = {values[r * nc + pair.x_feature], values[r * nc + pair.y_feature]};
  });
}

void copy_sparse_lists(const Dataset& d, std::uint64_t& budget, DiagonalOrders& orders) {
  const std::uint64_t n = d.n_rows();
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

// A node's list of one item as its search reads it: the node list, and the
// rows of its NaN projections (which route right at every threshold) with
// their sums.
struct ObliqueList {
  std::shared_ptr<const ObliqueNodeList> data;
  std::vector<std::uint64_t> always_right;
  BinStats extra;
};

// The node list of one item: filtered from its parent's list of the item
// when there is one, terms and all; else filtered from the fit's list of the
// item, or sorted from the node's rows, the terms then gathered in list order.
ObliqueNodeList node_list(const Dataset& d, std::span<const double> targets, std::span<const double> weights,
                          std::span<const std::uint64_t> rows, std::uint64_t a, std::uint64_t b,
                          std::uint64_t direction, const std::vector<ValueRow>* presorted,
                          std::span<const std::uint8_t> mask, const DiagonalOrders* orders, bool unit_weights,
                          const ObliqueNodeList* parent) {
  ObliqueNodeList out;
  out.unit = unit_weights;
  if (parent && !mask.empty() && parent->unit == unit_weights) {
    const ObliqueNodeList& from = *parent;
    const ValueRow* list = from.list.data();
    auto keep = [&](std::size_t i) { return mask[list[i].row] != 0; };
    auto size = [&](std::size_t n) {
      out.list.resize(n);
      if (unit_weights)
        out.unit_entries.resize(n);
      else
        out.entries.resize(n);
    };
    if (unit_weights) {
      keep_positions(from.list.size(), keep, size, [&](std::size_t at, std::size_t i) {
        out.list[at] = list[i];
        out.unit_entries[at] = from.unit_entries[i];
      });
    } else {
      keep_positions(from.list.size(), keep, size, [&](std::size_t at, std::size_t i) {
        out.list[at] = list[i];
        out.entries[at] = from.entries[i];
      });
    }
  } else {
    if (presorted && !mask.empty() && presorted->size() == mask.size()) {
      const std::vector<ValueRow>& all = *presorted;
      if (rows.size() == all.size()) {
        // The mask holds distinct rows: as many as the list, and it holds them all.
        fill_per_position(all.size(), out.list, [&](std::size_t i) { return all[i]; });
      } else {
        keep_positions(
            all.size(), [&](std::size_t i) { return mask[all[i].row] != 0; },
            [&](std::size_t n) { out.list.resize(n); }, [&](std::size_t at, std::size_t i) { out.list[at] = all[i]; });
      }
    } else {
      const std::vector<ValueRow> sorted = projections(d, rows, a, b, direction, orders);
      fill_per_position(sorted.size(), out.list, [&](std::size_t i) { return sorted[i]; });
    }
    // Each row's weight and target gathered once in list order, in parallel
    // chunks (the reads are scattered).
    const std::span<const ValueRow> list(out.list);
    if (unit_weights) {
      fill_per_position(list.size(), out.unit_entries, [&](std::size_t i) {
        return UnitScanEntry{list[i].value, targets[list[i].row]};
      });
    } else {
      fill_per_position(list.size(), out.entries, [&](std::size_t i) {
        return ScanEntry{list[i].value, weights[list[i].row], targets[list[i].row]};
      });
    }
  }
  std::tie(out.lead, out.trail) = nan_ends(std::span<const ValueRow>(out.list));
  return out;
}

std::optional<ObliqueList> oblique_list(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                        std::span<const double> weights, std::span<const std::uint64_t> rows,
                                        std::uint64_t a, std::uint64_t b, std::uint64_t direction,
                                        const std::vector<ValueRow>* presorted, std::span<const std::uint8_t> mask,
                                        const DiagonalOrders* orders, bool unit_weights,
                                        const ObliqueNodeList* parent) {
  if (rows.size() < 2 * c.tree.min_samples_leaf) return std::nullopt;
  auto data = std::make_shared<ObliqueNodeList>(
      node_list(d, targets, weights, rows, a, b, direction, presorted, mask, orders, unit_weights, parent));
  ObliqueList out;
  // NaN projections leave the scan and go right, in list order.
  const std::size_t n = data->list.size();
  for (std::size_t i = 0; i < data->lead; ++i) out.always_right.push_back(data->list[i].row);
  for (std::size_t i = n - data->trail; i < n; ++i) out.always_right.push_back(data->list[i].row);
  for (std::uint64_t r : out.always_right) out.extra.add_row(targets[r], weights[r]);
  out.data = std::move(data);
  return out;
}

std::optional<SortedProposal> scan_oblique(const TreeConfig& c, ObliqueList&& list, double parent_loss,
                                           std::uint64_t a, std::uint64_t b, std::uint64_t direction) {
  auto make_split = [&](double t) { return diagonal_split(a, b, direction, t); };
  const ObliqueNodeList& l = *list.data;
  auto p = l.unit ? scan_sorted_entries(std::span<const UnitScanEntry>(l.unit_entries).subspan(l.lead, l.scanned()),
                                        list.extra, c.tree.min_samples_leaf, parent_loss, LineCut{}, make_split)
                  : scan_sorted_entries(std::span<const ScanEntry>(l.entries).subspan(l.lead, l.scanned()),
                                        list.extra, c.tree.min_samples_leaf, parent_loss, LineCut{}, make_split);
  if (!p) return std::nullopt;
  SortedProposal sp;
  sp.shared = std::move(list.data);
  sp.always_right = std::move(list.always_right);
  sp.proposal = std::move(*p);
  return sp;
}

// The list of normal (-1, 1) from the list of normal (1, -1), when no
// projection is NaN or zero.
std::optional<ObliqueList> mirrored(const ObliqueList& from) {
  if (!from.always_right.empty()) return std::nullopt;
  const ObliqueNodeList& src = *from.data;
  auto out = std::make_shared<ObliqueNodeList>();
  out->unit = src.unit;
  out->list.resize(src.list.size());
  if (src.unit)
    out->unit_entries.resize(src.list.size());
  else
    out->entries.resize(src.list.size());
  const bool whole =
      visit_mirrored(std::span<const ValueRow>(src.list), [&](std::size_t at, std::size_t k, double v) {
        out->list[at] = ValueRow{v, src.list[k].row};
        if (src.unit) {
          out->unit_entries[at] = UnitScanEntry{v, src.unit_entries[k].y};
        } else {
          out->entries[at] = src.entries[k];
          out->entries[at].value = v;
        }
      });
  if (!whole) return std::nullopt;
  ObliqueList list;
  list.data = std::move(out);
  return list;
}

}  // namespace

std::optional<SortedProposal> diagonal_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t direction, const std::vector<ValueRow>* presorted,
                                            std::span<const std::uint8_t> mask, const DiagonalOrders* orders,
                                            bool unit_weights, const ObliqueNodeList* parent) {
  auto list =
      oblique_list(c, d, targets, weights, rows, a, b, direction, presorted, mask, orders, unit_weights, parent);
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
                                              bool unit_weights = false, const ObliqueCarry* from_parent = nullptr,
                                              std::shared_ptr<const ObliqueCarry>* for_children = nullptr) {
  if (items.empty()) return std::nullopt;
  const bool presorted = orders && orders->n_rows == d.n_rows() && !orders->keys.empty();
  // The parent's lists are filtered while they are not much longer than the
  // node's; a much smaller node sorts its own rows. Filtering them here
  // rather than splitting them in the parent keeps the work off the path
  // between the parent's search and its children's.
  const bool from_lists = from_parent && !from_parent->lists.empty() &&
                          from_parent->lists.front()->list.size() <= kFilterShare * rows.size();
  const std::vector<std::uint8_t> mask =
      presorted || from_lists ? node_mask(rows, d.n_rows(), from_lists) : std::vector<std::uint8_t>();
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
  // The node lists each task built (not the mirrored ones), for the children.
  using Built = std::pair<DiagonalKey, std::shared_ptr<const ObliqueNodeList>>;
  std::vector<std::vector<Built>> built(for_children ? task_items.size() : 0);
  std::optional<SortedProposal> winner;
  run_keyed_search<DiagonalKey, SortedProposal>(
      task_items.size(),
      [&](std::size_t t) {
        KeyedResults<DiagonalKey, SortedProposal> out;
        const std::size_t i = task_items[t];
        const auto [a, b, dir] = items[i];
        auto list_of = [&](std::uint64_t direction) {
          const std::vector<ValueRow>* presorted_list =
              presorted && !mask.empty() ? orders->find(a, b, direction) : nullptr;
          const ObliqueNodeList* parent_list =
              from_lists && !mask.empty() ? from_parent->find(a, b, direction).get() : nullptr;
          auto list = oblique_list(c, d, targets, weights, rows, a, b, direction, presorted_list, mask, orders,
                                   unit_weights, parent_list);
          if (list && for_children) built[t].emplace_back(DiagonalKey{a, b, direction}, list->data);
          return list;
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
  if (for_children) {
    std::vector<Built> all;
    for (auto& lists : built) std::move(lists.begin(), lists.end(), std::back_inserter(all));
    std::sort(all.begin(), all.end(), [](const Built& x, const Built& y) { return x.first < y.first; });
    auto carry = std::make_shared<ObliqueCarry>();
    for (auto& [key, list] : all) {
      carry->keys.push_back(key);
      carry->lists.push_back(std::move(list));
    }
    *for_children = std::move(carry);
  }
  return sorted_winner_candidate(std::move(winner), defer_rows);
}

}  // namespace

std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& c, const Dataset& d,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path, const DiagonalOrders* orders,
                                                   bool defer_rows, bool unit_weights,
                                                   const ObliqueCarry* from_parent,
                                                   std::shared_ptr<const ObliqueCarry>* for_children) {
  if (d.n_cols() < 2) return std::nullopt;
  PhaseTimer timer(ProfilePhase::Diagonal);
  return diagonal_winner(c, d, targets, weights, rows, parent_loss, diagonal_items(c, d, path), orders, defer_rows,
                         unit_weights, from_parent, for_children);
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
