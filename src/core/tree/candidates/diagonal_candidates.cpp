#include <tuple>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"

namespace venlora::core {

namespace {

using DiagonalKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

Split diagonal_split(std::uint64_t a, std::uint64_t b, std::uint64_t direction, double threshold) {
  const auto [nx, ny] = kDiagonalNormals[direction];
  return Split{Diagonal2DSplit{a, b, nx, ny, threshold, true}};
}

// Every node row with its projection, computed as the routing computes it.
std::vector<ValueRow> projections(const Dataset& d, std::span<const std::uint64_t> rows, std::uint64_t a,
                                  std::uint64_t b, std::uint64_t direction) {
  const auto [nx, ny] = kDiagonalNormals[direction];
  std::vector<ValueRow> list;
  fill_per_row(rows, list, [&](std::uint64_t r) { return ValueRow{nx * d.value(r, a) + ny * d.value(r, b), r}; });
  sort_value_rows(list);
  return list;
}

// A NaN projection routes right at every threshold; the total order puts a
// negative one first, so such rows are taken out of the scan and kept right.
std::vector<std::uint64_t> take_nan_rows(std::vector<ValueRow>& list) {
  std::vector<std::uint64_t> nan_rows;
  std::erase_if(list, [&](const ValueRow& e) {
    if (e.value == e.value) return false;
    nan_rows.push_back(e.row);
    return true;
  });
  return nan_rows;
}

}  // namespace

std::optional<SortedProposal> diagonal_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b,
                                            std::uint64_t direction) {
  if (rows.size() < 2 * c.tree.min_samples_leaf) return std::nullopt;
  SortedProposal out;
  out.list = projections(d, rows, a, b, direction);
  out.always_right = take_nan_rows(out.list);
  BinStats extra;
  for (std::uint64_t r : out.always_right) extra.add_row(targets[r], weights[r]);
  auto p = scan_sorted_values(out.list, extra, targets, weights, c.tree.min_samples_leaf, parent_loss, separating_cut,
                              [&](double t) { return diagonal_split(a, b, direction, t); });
  if (!p) return std::nullopt;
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

void search_diagonal_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path, std::optional<SplitCandidate>& best) {
  if (d.n_cols() < 2) return;
  PhaseTimer timer(ProfilePhase::Diagonal);
  const bool exact = spatial_needs_exact(c);
  const std::vector<std::uint64_t> cols = spatial_columns(d);
  if (cols.size() < 2) return;
  // The work items in key order: pairs (a, b) with b after a, directions in
  // order. Each item is a task of its own, so one pair still uses three threads.
  std::vector<DiagonalKey> items;
  for (std::size_t i = 0; i < cols.size(); ++i)
    for (std::size_t j = i + 1; j < cols.size(); ++j)
      if (spatial_pair_admitted(c, d, path, cols[i], cols[j]))
        for (std::uint64_t dir = 0; dir < 3; ++dir) items.emplace_back(cols[i], cols[j], dir);
  if (exact) {
    run_keyed_search_per_feature<DiagonalKey, SplitCandidate>(
        items.size(),
        [&](std::size_t i) -> std::optional<std::pair<DiagonalKey, SplitCandidate>> {
          const auto [a, b, dir] = items[i];
          auto r = diagonal_exact(c, d, targets, weights, rows, parent_loss, a, b, dir);
          if (!r) return std::nullopt;
          return std::pair{items[i], std::move(*r)};
        },
        [&](SplitCandidate&& cand) { offer_split_candidate(best, std::move(cand)); });
    return;
  }
  std::optional<SortedProposal> winner;
  run_keyed_search_per_feature<DiagonalKey, SortedProposal>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<DiagonalKey, SortedProposal>> {
        const auto [a, b, dir] = items[i];
        auto r = diagonal_fast(c, d, targets, weights, rows, parent_loss, a, b, dir);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SortedProposal&& p) { offer_spatial_proposal(winner, std::move(p)); });
  if (winner) offer_split_candidate(best, materialize_sorted_proposal(std::move(*winner)));
}

}  // namespace venlora::core
