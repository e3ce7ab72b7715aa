#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"

namespace venlora::core {

namespace {

// With a schema, dense identifier columns are searched only where the schema
// agrees: sparse-set where sparse lists exist, numeric otherwise.
bool dense_column_searched(const Dataset& d, std::uint64_t c) {
  if (!d.feature_schema()) return true;
  auto kinds = d.feature_kinds();
  const FeatureKind kind = c < kinds.size() ? kinds[c] : numeric_kind();
  return d.n_sparse_sets() > 0 ? kind.is_sparse_set() : std::holds_alternative<NumericKind>(kind.value);
}

bool sparse_list_searched(const Dataset& d, std::uint64_t s) {
  if (!d.feature_schema()) return true;
  auto kinds = d.feature_kinds();
  const std::uint64_t e = d.n_cols() + s;
  return e < kinds.size() && kinds[e].is_sparse_set();
}

std::uint64_t sole_identifier(const Split& s) {
  if (const auto* dense = std::get_if<SparseSetContainsAnySplit>(&s.value)) return dense->ids.front();
  return std::get<SparseListContainsAnySplit>(s.value).ids.front();
}

Split dense_split(std::uint64_t c, std::uint64_t id) { return Split{SparseSetContainsAnySplit{c, {id}, false}}; }
Split list_split(std::uint64_t s, std::uint64_t id) { return Split{SparseListContainsAnySplit{s, {id}, false}}; }

std::span<const std::uint64_t> list_of(const Dataset& d, std::uint64_t s, std::uint64_t r) {
  const auto& column = d.sparse_sets()[s];
  if (r >= column.size()) return {};
  return column[r];
}

struct IdTerm {
  std::uint64_t id;
  double y, w;
  bool present;
};

struct ListTerm {
  const std::uint64_t* ids;
  std::size_t size;
  std::uint64_t single;
  double y, w;
};

// Statistics per identifier, visited in ascending identifier order. Small
// identifiers (codes up to a few times the row count) sit in a flat table,
// larger ones in an ordered map; both sum each identifier's rows in row order.
class IdStatistics {
 public:
  IdStatistics(std::uint64_t max_id, std::size_t rows) : flat_(max_id < rows + 4096) {
    if (flat_) table_.resize(max_id + 1);
  }
  BinStats& operator[](std::uint64_t id) { return flat_ ? table_[id] : map_[id]; }
  template <class Fn>
  void for_each(Fn&& fn) const {
    if (flat_) {
      for (std::uint64_t id = 0; id < table_.size(); ++id)
        if (table_[id].count > 0) fn(id, table_[id]);
    } else {
      for (const auto& [id, s] : map_) fn(id, s);
    }
  }

 private:
  bool flat_;
  std::vector<BinStats> table_;
  std::map<std::uint64_t, BinStats> map_;
};

// The best of the identifiers' candidates (the smaller identifier on equal
// gains). `left_of(i, id)` tells whether the node's i-th row holds the
// winner's identifier, exactly as the split routes it; it owns what it reads,
// since with `defer_rows` it runs when the node keeps the candidate.
template <class MakeSplit, class LeftOf>
KeyedCandidate best_of_statistics(const TreeConfig& cfg, std::span<const std::uint64_t> rows, std::uint64_t key,
                                  const IdStatistics& by_id, const BinStats& totals, MakeSplit&& make_split,
                                  LeftOf left_of, bool defer_rows) {
  std::optional<SplitCandidate> best;
  by_id.for_each([&](std::uint64_t id, const BinStats& left) {
    offer_split_candidate(best, candidate_from_statistics(cfg.tree.min_samples_leaf, make_split(id), left, totals));
  });
  if (!best) return std::nullopt;
  const std::uint64_t best_id = sole_identifier(best->split);
  auto write_rows = [rows, best_id, left_of = std::move(left_of)](SplitCandidate& out) {
    std::vector<std::uint8_t> side;
    fill_per_position(rows.size(), side,
                      [&](std::size_t i) { return static_cast<std::uint8_t>(left_of(i, best_id)); });
    split_rows_by_side(rows, side, out.left_rows, out.right_rows);
  };
  write_or_defer_rows(*best, defer_rows, std::move(write_rows));
  return std::pair{key, std::move(*best)};
}

}  // namespace

std::optional<std::uint64_t> dense_identifier(double v) {
  // The bound keeps the identifier rule equal to the routing's: 2^64 itself
  // would saturate to the largest identifier, which no row can route to.
  if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0) return std::nullopt;
  const auto id = static_cast<std::uint64_t>(v);
  if (static_cast<double>(id) != v) return std::nullopt;
  return id;
}

std::optional<SplitCandidate> candidate_from_statistics(std::uint64_t m, Split split, const BinStats& left,
                                                        const BinStats& totals) {
  if (left.count < m || totals.count - left.count < m) return std::nullopt;
  const BinStats right = totals - left;
  SplitCandidate cand;
  cand.split = std::move(split);
  cand.gain = sse(totals) - sse(left) - sse(right);
  cand.left_statistics = left;
  cand.right_statistics = right;
  return cand;
}

KeyedCandidate search_sparse_set_exact(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                       std::span<const double> weights, std::span<const std::uint64_t> rows,
                                       std::span<const std::uint64_t> path, std::uint64_t c, double parent_loss) {
  const std::uint64_t feature[1] = {c};
  if (!split_features_allowed(cfg, path, feature) || !dense_column_searched(d, c)) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t r : rows)
    if (auto id = dense_identifier(d.value(r, c))) ids.push_back(*id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::optional<SplitCandidate> best;
  for (std::uint64_t id : ids)
    offer_split_candidate(best, evaluate_split(cfg, dense_split(c, id), d, targets, weights, rows, parent_loss));
  if (!best) return std::nullopt;
  return std::pair{c, std::move(*best)};
}

KeyedCandidate search_sparse_set_fast(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                      std::span<const double> weights, std::span<const std::uint64_t> rows,
                                      std::span<const std::uint64_t> path, std::uint64_t c, const BinStats& totals,
                                      const DiagonalOrders* orders, bool defer_rows) {
  const std::uint64_t feature[1] = {c};
  if (!split_features_allowed(cfg, path, feature) || !dense_column_searched(d, c)) return std::nullopt;
  // The scattered reads (values, targets, weights) run in parallel chunks;
  // the sums then follow node order on this thread, as a plain loop would.
  const ColumnReader column(d, orders, c);
  auto held = std::make_shared<ScratchArray<IdTerm>>();
  ScratchArray<IdTerm>& terms = *held;
  fill_per_row(rows, terms, [&](std::uint64_t r) {
    const auto id = dense_identifier(column(r));
    return IdTerm{id ? *id : 0, targets[r], weights[r], id.has_value()};
  });
  std::uint64_t max_id = 0;
  bool any = false;
  for (const IdTerm& t : terms)
    if (t.present) {
      max_id = std::max(max_id, t.id);
      any = true;
    }
  if (!any) return std::nullopt;
  IdStatistics by_id(max_id, rows.size());
  for (const IdTerm& t : terms)
    if (t.present) by_id[t.id].add_row(t.y, t.w);
  // A dense row holds identifier id exactly when its value is id, the routing's rule.
  return best_of_statistics(
      cfg, rows, c, by_id, totals, [&](std::uint64_t id) { return dense_split(c, id); },
      [held](std::size_t i, std::uint64_t id) { return (*held)[i].present && (*held)[i].id == id; }, defer_rows);
}

KeyedCandidate search_sparse_list_exact(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                        std::span<const double> weights, std::span<const std::uint64_t> rows,
                                        std::span<const std::uint64_t> path, std::uint64_t s, double parent_loss) {
  const std::uint64_t feature[1] = {d.n_cols() + s};
  if (!split_features_allowed(cfg, path, feature) || !sparse_list_searched(d, s)) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t r : rows) {
    auto list = list_of(d, s, r);
    ids.insert(ids.end(), list.begin(), list.end());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::optional<SplitCandidate> best;
  for (std::uint64_t id : ids)
    offer_split_candidate(best, evaluate_split(cfg, list_split(s, id), d, targets, weights, rows, parent_loss));
  if (!best) return std::nullopt;
  return std::pair{s, std::move(*best)};
}

KeyedCandidate search_sparse_list_fast(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                       std::span<const double> weights, std::span<const std::uint64_t> rows,
                                       std::span<const std::uint64_t> path, std::uint64_t s, const BinStats& totals,
                                       const DiagonalOrders* orders, bool defer_rows,
                                       std::span<const NodeTerm> node_terms) {
  const std::uint64_t feature[1] = {d.n_cols() + s};
  if (!split_features_allowed(cfg, path, feature) || !sparse_list_searched(d, s)) return std::nullopt;
  // As for dense columns: gather each row's list and terms in parallel, sum
  // in node order here. A one-identifier list is carried inline.
  const DiagonalOrders::FlatLists* flat = nullptr;
  if (orders && orders->n_rows == d.n_rows() && s < orders->sparse_lists.size() &&
      !orders->sparse_lists[s].offsets.empty())
    flat = &orders->sparse_lists[s];
  // The terms point into the dataset's lists or the per-fit copy, both alive
  // for the whole fit.
  auto held = std::make_shared<ScratchArray<ListTerm>>();
  ScratchArray<ListTerm>& terms = *held;
  if (flat && flat->one_each && node_terms.size() == rows.size()) {
    // One scattered read per row, the identifier: none for the offsets, and
    // the node's terms read in sequence.
    fill_per_position(rows.size(), terms, [&](std::size_t i) {
      const std::uint64_t r = rows[i];
      return ListTerm{flat->ids.data() + r, 1, flat->ids[r], node_terms[i].value, node_terms[i].weight};
    });
  } else if (flat && flat->one_each) {
    fill_per_row(rows, terms, [&](std::uint64_t r) {
      return ListTerm{flat->ids.data() + r, 1, flat->ids[r], targets[r], weights[r]};
    });
  } else {
    fill_per_row(rows, terms, [&](std::uint64_t r) {
      const auto list = flat ? std::span<const std::uint64_t>(flat->ids.data() + flat->offsets[r],
                                                              flat->offsets[r + 1] - flat->offsets[r])
                             : list_of(d, s, r);
      return ListTerm{list.data(), list.size(), list.size() == 1 ? list[0] : 0, targets[r], weights[r]};
    });
  }
  std::uint64_t max_id = 0;
  bool any = false;
  for (const ListTerm& t : terms) {
    if (t.size == 1) {
      max_id = std::max(max_id, t.single);
      any = true;
    } else {
      for (std::size_t k = 0; k < t.size; ++k) max_id = std::max(max_id, t.ids[k]);
      any = any || t.size > 0;
    }
  }
  if (!any) return std::nullopt;
  IdStatistics by_id(max_id, rows.size());
  for (const ListTerm& t : terms) {
    if (t.size == 1)
      by_id[t.single].add_row(t.y, t.w);
    else
      for (std::size_t k = 0; k < t.size; ++k) by_id[t.ids[k]].add_row(t.y, t.w);
  }
  return best_of_statistics(
      cfg, rows, s, by_id, totals, [&](std::uint64_t id) { return list_split(s, id); },
      [held](std::size_t i, std::uint64_t id) {
        const ListTerm& t = (*held)[i];
        if (t.size == 1) return t.single == id;
        return std::find(t.ids, t.ids + t.size, id) != t.ids + t.size;
      },
      defer_rows);
}

std::vector<SplitCandidate> sparse_set_offers(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                                              double parent_loss, std::span<const std::uint64_t> path,
                                              const DiagonalOrders* orders, bool defer_rows,
                                              std::span<const NodeTerm> node_terms) {
  PhaseTimer timer(ProfilePhase::SparseSet);
  const bool exact = periodic_sparse_needs_exact(cfg);
  BinStats totals;
  if (!exact) {
    // The scattered reads in parallel chunks, unless the node's terms came
    // gathered; the sums in node order here.
    ScratchArray<NodeTerm> gathered;
    std::span<const NodeTerm> terms = node_terms;
    if (terms.size() != rows.size()) {
      gathered.resize(rows.size());
      gather_weighted_values(targets, weights, rows, std::span<NodeTerm>(gathered));
      terms = gathered;
    }
    for (const NodeTerm& t : terms) totals.add_row(t.value, t.weight);
  }
  std::vector<SplitCandidate> out;
  auto offer = [&](SplitCandidate&& cand) { out.push_back(std::move(cand)); };
  // Sparse lists are offered first, so they stay ahead of a dense column on equal gains.
  run_keyed_search_per_feature<std::uint64_t, SplitCandidate>(
      d.n_sparse_sets(),
      [&](std::uint64_t s) {
        return exact ? search_sparse_list_exact(cfg, d, targets, weights, rows, path, s, parent_loss)
                     : search_sparse_list_fast(cfg, d, targets, weights, rows, path, s, totals, orders, defer_rows,
                                               node_terms);
      },
      offer);
  run_keyed_search_per_feature<std::uint64_t, SplitCandidate>(
      d.n_cols(),
      [&](std::uint64_t c) {
        return exact ? search_sparse_set_exact(cfg, d, targets, weights, rows, path, c, parent_loss)
                     : search_sparse_set_fast(cfg, d, targets, weights, rows, path, c, totals, orders, defer_rows);
      },
      offer);
  return out;
}

void search_sparse_set_splits(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                              double parent_loss, std::span<const std::uint64_t> path,
                              std::optional<SplitCandidate>& best) {
  for (auto& cand : sparse_set_offers(cfg, d, targets, weights, rows, parent_loss, path))
    offer_split_candidate(best, std::move(cand));
}

}  // namespace venlora::core
