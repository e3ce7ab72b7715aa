#include <algorithm>
#include <cmath>
#include <map>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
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

Split dense_split(std::uint64_t c, std::uint64_t id) { return Split{SparseSetContainsAnySplit{c, {id}, false}}; }
Split list_split(std::uint64_t s, std::uint64_t id) { return Split{SparseListContainsAnySplit{s, {id}, false}}; }

std::span<const std::uint64_t> list_of(const Dataset& d, std::uint64_t s, std::uint64_t r) {
  const auto& column = d.sparse_sets()[s];
  if (r >= column.size()) return {};
  return column[r];
}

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
// gains), with its rows partitioned by the split's own routing.
template <class MakeSplit>
KeyedCandidate best_of_statistics(const TreeConfig& cfg, const Dataset& d, std::span<const std::uint64_t> rows,
                                  std::uint64_t key, const IdStatistics& by_id,
                                  const BinStats& totals, MakeSplit&& make_split) {
  std::optional<SplitCandidate> best;
  by_id.for_each([&](std::uint64_t id, const BinStats& left) {
    offer_split_candidate(best, candidate_from_statistics(cfg.tree.min_samples_leaf, make_split(id), left, totals));
  });
  if (!best) return std::nullopt;
  auto [left, right] = partition_node_rows(rows, [&](std::uint64_t r) { return best->split.goes_left(d, r); });
  best->left_rows = std::move(left);
  best->right_rows = std::move(right);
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
                                      std::span<const std::uint64_t> path, std::uint64_t c, const BinStats& totals) {
  const std::uint64_t feature[1] = {c};
  if (!split_features_allowed(cfg, path, feature) || !dense_column_searched(d, c)) return std::nullopt;
  std::uint64_t max_id = 0;
  bool any = false;
  for (std::uint64_t r : rows)
    if (auto id = dense_identifier(d.value(r, c))) {
      max_id = std::max(max_id, *id);
      any = true;
    }
  if (!any) return std::nullopt;
  IdStatistics by_id(max_id, rows.size());
  for (std::uint64_t r : rows)
    if (auto id = dense_identifier(d.value(r, c))) by_id[*id].add_row(targets[r], weights[r]);
  return best_of_statistics(cfg, d, rows, c, by_id, totals,
                            [&](std::uint64_t id) { return dense_split(c, id); });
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
                                       std::span<const std::uint64_t> path, std::uint64_t s, const BinStats& totals) {
  const std::uint64_t feature[1] = {d.n_cols() + s};
  if (!split_features_allowed(cfg, path, feature) || !sparse_list_searched(d, s)) return std::nullopt;
  std::uint64_t max_id = 0;
  bool any = false;
  for (std::uint64_t r : rows)
    for (std::uint64_t id : list_of(d, s, r)) {
      max_id = std::max(max_id, id);
      any = true;
    }
  if (!any) return std::nullopt;
  IdStatistics by_id(max_id, rows.size());
  for (std::uint64_t r : rows)
    for (std::uint64_t id : list_of(d, s, r)) by_id[id].add_row(targets[r], weights[r]);
  return best_of_statistics(cfg, d, rows, s, by_id, totals,
                            [&](std::uint64_t id) { return list_split(s, id); });
}

void search_sparse_set_splits(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                              double parent_loss, std::span<const std::uint64_t> path,
                              std::optional<SplitCandidate>& best) {
  PhaseTimer timer(ProfilePhase::SparseSet);
  const bool exact = periodic_sparse_needs_exact(cfg);
  BinStats totals;
  if (!exact)
    for (std::uint64_t r : rows) totals.add_row(targets[r], weights[r]);
  auto offer = [&](SplitCandidate&& cand) { offer_split_candidate(best, std::move(cand)); };
  // Sparse lists are offered first, so they stay ahead of a dense column on equal gains.
  run_keyed_search_per_feature<std::uint64_t, SplitCandidate>(
      d.n_sparse_sets(),
      [&](std::uint64_t s) {
        return exact ? search_sparse_list_exact(cfg, d, targets, weights, rows, path, s, parent_loss)
                     : search_sparse_list_fast(cfg, d, targets, weights, rows, path, s, totals);
      },
      offer);
  run_keyed_search_per_feature<std::uint64_t, SplitCandidate>(
      d.n_cols(),
      [&](std::uint64_t c) {
        return exact ? search_sparse_set_exact(cfg, d, targets, weights, rows, path, c, parent_loss)
                     : search_sparse_set_fast(cfg, d, targets, weights, rows, path, c, totals);
      },
      offer);
}

}  // namespace venlora::core
