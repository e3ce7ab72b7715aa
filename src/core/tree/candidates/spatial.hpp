#pragma once
// Oblique-line and disc split candidates over pairs of coordinate columns.
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/config.hpp"
#include "core/tree/value_order.hpp"

namespace venlora::core {

// The fast path's winner of one value list.
struct SpatialProposal {
  Split split;
  double gain = 0.0;
  std::uint64_t split_position = 0;
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
  BinStats left;
  BinStats right;
};

// A fast result: its sorted list, the rows that route right at every cut (a
// disc's rows whose squared distance overflows), and the proposal.
struct SortedProposal {
  std::vector<ValueRow> list;
  std::vector<std::uint64_t> always_right;
  SpatialProposal proposal;
};

// The oblique projections do not depend on the node: each (pair, direction)
// list of every dataset row is sorted once per fit, and a node's sorted list is
// that list filtered by the node's rows, the same sequence a sort would give.
struct DiagonalOrders {
  std::uint64_t n_rows = 0;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> keys;  // (x, y, direction), ascending
  std::vector<std::vector<ValueRow>> lists;
  const std::vector<ValueRow>* find(std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction) const;
};
// None when the splitters hold no oblique splitter; pairs beyond a memory
// budget are left out and sorted per node instead.
std::shared_ptr<const DiagonalOrders> presort_diagonal_projections(const Dataset& dataset,
                                                                   std::span<const SplitterKind> splitters);

void search_diagonal_splits(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path_features, std::optional<SplitCandidate>& best,
                            const DiagonalOrders* orders = nullptr);
void search_gaussian_splits(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            std::span<const std::uint64_t> path_features, std::optional<SplitCandidate>& best);

// The fast path's materialised winner of each family, for configurations
// where spatial_needs_exact is false. It does not depend on earlier
// candidates, so the two families may search side by side and be offered in
// splitter order.
std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features,
                                                   const DiagonalOrders* orders);
std::optional<SplitCandidate> gaussian_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features);

// The per-item searches, exposed so both paths can be compared on one item.
// With `presorted` (the item's per-fit list) and `node_mask` (one flag per
// dataset row, set for the node's rows), the list is filtered instead of sorted.
std::optional<SortedProposal> diagonal_fast(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction,
                                            const std::vector<ValueRow>* presorted = nullptr,
                                            std::span<const std::uint8_t> node_mask = {});
std::optional<SplitCandidate> diagonal_exact(const TreeConfig& config, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss,
                                             std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction);
std::optional<SortedProposal> gaussian_fast(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t x_feature, std::uint64_t y_feature);
std::optional<SplitCandidate> gaussian_exact(const TreeConfig& config, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss,
                                             std::uint64_t x_feature, std::uint64_t y_feature);

// Normals of the three diagonal directions, by direction index.
inline constexpr std::pair<double, double> kDiagonalNormals[3] = {{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}};

bool spatial_needs_exact(const TreeConfig& config);
std::vector<std::uint64_t> spatial_columns(const Dataset& dataset);
bool spatial_pair_admitted(const TreeConfig& config, const Dataset& dataset,
                           std::span<const std::uint64_t> path_features, std::uint64_t a, std::uint64_t b);
std::optional<std::pair<double, double>> weighted_centroid(const Dataset& dataset, std::span<const double> weights,
                                                           std::span<const std::uint64_t> rows,
                                                           std::uint64_t x_feature, std::uint64_t y_feature);
// A node row's coordinates, weight and target, gathered once per pair.
struct NodePoint {
  double x, y, w, t;
};
std::vector<NodePoint> gather_node_points(const Dataset& dataset, std::span<const double> targets,
                                          std::span<const double> weights, std::span<const std::uint64_t> rows,
                                          std::uint64_t x_feature, std::uint64_t y_feature);
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf,
                                                        std::span<const NodePoint> points);
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf, const Dataset& dataset,
                                                        std::span<const double> targets,
                                                        std::span<const double> weights,
                                                        std::span<const std::uint64_t> rows, std::uint64_t x_feature,
                                                        std::uint64_t y_feature);
// The exact path's value list of a disc: (distance, row) for each row whose
// distance to (cx, cy) is finite, in row order (unsorted).
std::vector<ValueRow> spatial_split_distances(const Dataset& dataset, std::span<const std::uint64_t> rows,
                                              std::uint64_t x_feature, std::uint64_t y_feature, double cx, double cy);

// A cut c with (low - c) <= 0 and !((high - c) <= 0), the routing of a margin
// value - cut: the midpoint when it does, else another finite cut, else none.
std::optional<double> separating_cut(double low, double high);
// The same for radii over squared distances, routed by sqrt(q) - radius.
std::optional<double> separating_radius(double low_squared, double high_squared);

// The fast path's keep-better rule between two results of this family.
void offer_spatial_proposal(std::optional<SortedProposal>& slot, std::optional<SortedProposal> next);
SplitCandidate materialize_sorted_proposal(SortedProposal&& proposal);

// Scans a sorted list once; `make_split(cut)` builds the split of a boundary,
// `cut_of(low, high)` its cut.
template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t min_samples_leaf, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split);

template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t m, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split) {
  const std::uint64_t n = list.size();
  const std::uint64_t total_count = n + right_extra.count;
  if (total_count < 2 * m || n < 1) return std::nullopt;
  // Each row's terms gathered once in list order, in parallel chunks (the
  // reads are scattered); the sums then run over them in list order.
  struct Terms {
    double w, wy, wy2;
  };
  std::vector<Terms> terms;
  fill_per_position(n, terms, [&](std::size_t i) {
    const double w = weights[list[i].row], y = targets[list[i].row], wy = w * y;
    return Terms{w, wy, y * wy};
  });
  // The running sums after each chunk's first i entries are the running
  // totals there: the same additions in the same order.
  const bool chunked = n >= kParallelNodeRows;
  const std::size_t chunks = chunked ? (n + kNodeRowChunk - 1) / kNodeRowChunk : 0;
  std::vector<BinStats> chunk_start(chunks);
  BinStats totals;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (chunked && i % kNodeRowChunk == 0) chunk_start[i / kNodeRowChunk] = totals;
    totals.count += 1;
    totals.sum_w += terms[i].w;
    totals.sum_wy += terms[i].wy;
    totals.sum_wy2 += terms[i].wy2;
  }
  totals += right_extra;
  const double parent = parent_loss == 0.0 ? sse(totals) : parent_loss;
  auto add = [&](BinStats& left, std::uint64_t i) {
    left.count += 1;
    left.sum_w += terms[i].w;
    left.sum_wy += terms[i].wy;
    left.sum_wy2 += terms[i].wy2;
  };
  // A boundary after entry i is scored when the values differ and both sides
  // hold enough rows.
  auto scored = [&](std::uint64_t i) {
    const std::uint64_t lc = i + 1, rc = total_count - lc;
    return list[i].value != list[i + 1].value && lc >= m && rc >= m;
  };
  std::optional<SpatialProposal> out;
  double best_cut = 0.0;
  auto keep = [&](std::uint64_t i, const BinStats& left, double gain) {
    if (out && !(gain > out->gain + 1e-12)) return;
    std::optional<double> cut = cut_of(list[i].value, list[i + 1].value);
    if (!cut) return;
    if (!out) out.emplace();
    out->gain = gain;
    out->split_position = i;
    out->left_count = i + 1;
    out->right_count = total_count - (i + 1);
    out->left = left;
    best_cut = *cut;
  };
  if (!chunked) {
    BinStats left;
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      add(left, i);
      if (!scored(i)) continue;
      const BinStats right = totals - left;
      keep(i, left, parent - sse(left) - sse(right));
    }
  } else {
    // Long lists score their boundaries by chunks in parallel, each chunk
    // resuming from its running sums; the keep-better pass then walks the
    // gains in list order, so the winner is the one a single pass picks.
    std::vector<double> gains(n, 0.0);
    std::vector<std::uint8_t> is_scored(n, 0);
    parallel::parallel_for(0, chunks, [&](std::size_t k) {
      BinStats left = chunk_start[k];
      const std::uint64_t hi = std::min<std::uint64_t>(n - 1, (k + 1) * kNodeRowChunk);
      for (std::uint64_t i = k * kNodeRowChunk; i < hi; ++i) {
        add(left, i);
        if (!scored(i)) continue;
        const BinStats right = totals - left;
        gains[i] = parent - sse(left) - sse(right);
        is_scored[i] = 1;
      }
    });
    for (std::uint64_t i = 0; i + 1 < n; ++i)
      if (is_scored[i]) keep(i, BinStats{}, gains[i]);
    // Only the winner's left sums are needed: resumed from its chunk.
    if (out) {
      BinStats left = chunk_start[out->split_position / kNodeRowChunk];
      for (std::uint64_t i = (out->split_position / kNodeRowChunk) * kNodeRowChunk; i <= out->split_position; ++i)
        add(left, i);
      out->left = left;
    }
  }
  if (out) out->right = totals - out->left;
  if (out) out->split = make_split(best_cut);
  return out;
}

}  // namespace venlora::core
