#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

using GaussianKey = std::tuple<std::uint64_t, std::uint64_t>;

Split gaussian_split(std::uint64_t a, std::uint64_t b, std::pair<double, double> center, double radius) {
  return Split{Gaussian2DSplit{a, b, center.first, center.second, radius, true}};
}

}  // namespace

std::optional<SortedProposal> gaussian_fast(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                            std::span<const double> weights, std::span<const std::uint64_t> rows,
                                            double parent_loss, std::uint64_t a, std::uint64_t b) {
  if (rows.empty()) return std::nullopt;
  // Gathered once: the centres and every centre's distances read them in order.
  const std::vector<NodePoint> points = gather_node_points(d, targets, weights, rows, a, b);
  const auto centers = gaussian_centers(c.tree.min_samples_leaf, points);
  // Centres are scored in parallel and folded in centre order.
  std::vector<std::optional<SortedProposal>> slots(centers.size());
  parallel::parallel_for(0, centers.size(), [&](std::size_t k) {
    const auto center = centers[k];
    SortedProposal sp;
    fill_per_position(rows.size(), sp.list, [&](std::size_t i) {
      const double dx = points[i].x - center.first, dy = points[i].y - center.second;
      return ValueRow{dx * dx + dy * dy, rows[i]};
    });
    // An overflowing distance has margin +inf under the routing: right at every radius.
    BinStats extra;
    if (!std::all_of(sp.list.begin(), sp.list.end(), [](const ValueRow& e) { return std::isfinite(e.value); })) {
      std::erase_if(sp.list, [&](const ValueRow& e) {
        if (std::isfinite(e.value)) return false;
        sp.always_right.push_back(e.row);
        extra.add_row(targets[e.row], weights[e.row]);
        return true;
      });
    }
    sort_value_rows(sp.list);
    auto p = scan_sorted_values(sp.list, extra, targets, weights, c.tree.min_samples_leaf, parent_loss,
                                separating_radius, [&](double radius) { return gaussian_split(a, b, center, radius); });
    if (!p) return;
    sp.proposal = std::move(*p);
    slots[k] = std::move(sp);
  });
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
                                              double parent_loss, const std::vector<GaussianKey>& items) {
  std::optional<SortedProposal> winner;
  run_keyed_search_per_feature<GaussianKey, SortedProposal>(
      items.size(),
      [&](std::size_t i) -> std::optional<std::pair<GaussianKey, SortedProposal>> {
        const auto [a, b] = items[i];
        auto r = gaussian_fast(c, d, targets, weights, rows, parent_loss, a, b);
        if (!r) return std::nullopt;
        return std::pair{items[i], std::move(*r)};
      },
      [&](SortedProposal&& p) { offer_spatial_proposal(winner, std::move(p)); });
  if (!winner) return std::nullopt;
  return materialize_sorted_proposal(std::move(*winner));
}

}  // namespace

std::optional<SplitCandidate> gaussian_fast_winner(const TreeConfig& c, const Dataset& d,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path) {
  if (d.n_cols() < 2 || rows.empty()) return std::nullopt;
  PhaseTimer timer(ProfilePhase::Gaussian);
  return gaussian_winner(c, d, targets, weights, rows, parent_loss, gaussian_items(c, d, path));
}

void search_gaussian_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path, std::optional<SplitCandidate>& best) {
  if (d.n_cols() < 2 || rows.empty()) return;
  PhaseTimer timer(ProfilePhase::Gaussian);
  const std::vector<GaussianKey> items = gaussian_items(c, d, path);
  if (!spatial_needs_exact(c)) {
    offer_split_candidate(best, gaussian_winner(c, d, targets, weights, rows, parent_loss, items));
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
