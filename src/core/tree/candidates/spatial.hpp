#pragma once
// Oblique-line and disc split candidates over pairs of coordinate columns.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/scratch.hpp"
#include "core/tree/config.hpp"
#include "core/tree/value_order.hpp"
#include "support/parallel.hpp"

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
// disc's rows whose squared distance overflows), and the proposal. The list
// is either `list`, or `order`: positions into `node_rows` in the low
// kOrderPositionBits bits of each word, in list order.
inline constexpr unsigned kOrderPositionBits = 64 - kSortedLeadingBits;
inline constexpr std::uint64_t kOrderPositionMask = (std::uint64_t{1} << kOrderPositionBits) - 1;
struct SortedProposal {
  std::vector<ValueRow> list;
  ScratchArray<std::uint64_t> order;
  std::span<const std::uint64_t> node_rows;
  std::vector<std::uint64_t> always_right;
  SpatialProposal proposal;
};

// The oblique projections do not depend on the node: each (pair, direction)
// list of every dataset row is sorted once per fit, and a node's sorted list is
// that list filtered by the node's rows, the same sequence a sort would give.
//
// The same per-fit record keeps column-major copies of the columns the disc,
// periodic and identifier searches read row by row, and the sparse lists laid
// out flat: the dense block is row-major, so reading one column of a node's
// rows touches a cache line of the whole row for every row.
struct DiagonalOrders {
  std::uint64_t n_rows = 0;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> keys;  // (x, y, direction), ascending
  std::vector<std::vector<ValueRow>> lists;
  std::vector<std::vector<double>> columns;  // by column; empty where not copied
  struct FlatLists {
    std::vector<std::uint64_t> offsets;  // n_rows + 1 entries
    std::vector<std::uint64_t> ids;
    bool one_each = false;  // every row lists exactly one identifier: row r's is ids[r]
  };
  std::vector<FlatLists> sparse_lists;  // by sparse column; empty where not copied
  // A column of a schema's Periodic kind as each row's value reduced into the
  // cycle, coded by the value's rank among the column's distinct reduced
  // values; built where there are at most kMaxCycleCodes of them.
  static constexpr std::uint8_t kNoCycleCode = 255;  // a non-finite value
  static constexpr std::size_t kMaxCycleCodes = 255;
  struct CycleCodes {
    double period = 0.0;
    std::vector<std::uint8_t> code;  // by row
    std::vector<double> values;      // by code, ascending in the total order
  };
  std::vector<CycleCodes> cycle_codes;  // by column; empty where not built
  const std::vector<ValueRow>* find(std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction) const;
};
// None when the splitters hold no oblique, disc, periodic or identifier
// splitter; pairs and columns beyond a memory budget are left out and read
// from the dataset (or sorted per node) instead.
std::shared_ptr<const DiagonalOrders> presort_diagonal_projections(const Dataset& dataset,
                                                                   std::span<const SplitterKind> splitters);

// Column c of a row, from the per-fit copy when there is one.
class ColumnReader {
 public:
  ColumnReader(const Dataset& d, const DiagonalOrders* orders, std::uint64_t c)
      : values_(d.values().data()), stride_(d.n_cols()), c_(c) {
    if (orders && orders->n_rows == d.n_rows() && c < orders->columns.size() && !orders->columns[c].empty())
      copy_ = orders->columns[c].data();
  }
  double operator()(std::uint64_t r) const { return copy_ ? copy_[r] : values_[r * stride_ + c_]; }

 private:
  const double* values_;
  const double* copy_ = nullptr;
  std::uint64_t stride_, c_;
};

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
// splitter order. With `defer_rows` the winner's row lists wait for
// finish_candidate_rows.
std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features,
                                                   const DiagonalOrders* orders, bool defer_rows = false);
// `terms`, when given, holds the node rows' (target, weight) in node order.
std::optional<SplitCandidate> gaussian_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features,
                                                   const DiagonalOrders* orders = nullptr, bool defer_rows = false,
                                                   std::span<const NodeTerm> terms = {});

// The per-item searches, exposed so both paths can be compared on one item.
// With `presorted` (the item's per-fit list) and `node_mask` (one flag per
// dataset row, set for the node's rows), the list is filtered instead of sorted.
std::optional<SortedProposal> diagonal_fast(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction,
                                            const std::vector<ValueRow>* presorted = nullptr,
                                            std::span<const std::uint8_t> node_mask = {},
                                            const DiagonalOrders* orders = nullptr);
std::optional<SplitCandidate> diagonal_exact(const TreeConfig& config, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss,
                                             std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction);
std::optional<SortedProposal> gaussian_fast(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t x_feature, std::uint64_t y_feature,
                                            const DiagonalOrders* orders = nullptr,
                                            std::span<const NodeTerm> terms = {});
std::optional<SplitCandidate> gaussian_exact(const TreeConfig& config, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss,
                                             std::uint64_t x_feature, std::uint64_t y_feature);

// Normals of the three diagonal directions, by direction index.
inline constexpr std::pair<double, double> kDiagonalNormals[3] = {{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}};

// Visits a sorted list of normal (1, -1) without NaN values in the order of
// the sorted list of normal (-1, 1) over the same rows: put(position, value).
// The projection y - x rounds to exactly -(x - y) unless it is zero, so the
// mirrored list is the runs of equal values in reverse order, each run valued
// -v and kept in row order. A zero's sign in the mirror depends on the signs
// of the coordinates (x = +0, y = -0 gives +0 and -0), so the visit stops and
// returns false at the first zero.
template <class Put>
bool visit_mirrored(std::span<const ValueRow> list, Put&& put) {
  std::size_t end = list.size();
  while (end > 0) {
    std::size_t start = end - 1;
    const std::uint64_t key = total_order_key(list[start].value);
    while (start > 0 && total_order_key(list[start - 1].value) == key) --start;
    const double v = list[start].value;
    if (v == 0.0) return false;
    for (std::size_t k = start; k < end; ++k) put(k, -v);
    end = start;
  }
  return true;
}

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
                                          std::uint64_t x_feature, std::uint64_t y_feature,
                                          const DiagonalOrders* orders = nullptr);
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf,
                                                        std::span<const NodePoint> points);
// The first pass of the centres: weight, weighted coordinates and weighted
// target, summed in node order.
struct CentroidSums {
  double sw = 0.0, sx = 0.0, sy = 0.0, swy = 0.0;
  void add(const NodePoint& p) {
    sw += p.w;
    sx += p.w * p.x;
    sy += p.w * p.y;
    swy += p.t * p.w;
  }
};
// The centres from the points and their first pass.
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf,
                                                        std::span<const NodePoint> points, const CentroidSums& first);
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

// The two cut rules as the scans take them. A scan asks at every boundary
// that would replace its winner whether a cut exists, and computes the cut of
// the final winner only; `exists` settles the common cases without the cut's
// arithmetic and defers to the rule otherwise.
struct LineCut {
  std::optional<double> operator()(double low, double high) const { return separating_cut(low, high); }
  // Finite low < high: low itself separates them.
  static bool exists(double low, double high) {
    return (std::isfinite(low) && std::isfinite(high) && low < high) || separating_cut(low, high).has_value();
  }
};
struct RadiusCut {
  std::optional<double> operator()(double low_q, double high_q) const { return separating_radius(low_q, high_q); }
  // With low_q zero or normal and high_q finite and more than a relative
  // 2^-40 above it, the two square roots round apart, and the lower one separates.
  static bool exists(double low_q, double high_q) {
    const bool apart = (low_q == 0.0 || low_q >= std::numeric_limits<double>::min()) && std::isfinite(high_q) &&
                       high_q > low_q * (1.0 + 0x1p-40);
    return apart || separating_radius(low_q, high_q).has_value();
  }
};
template <class CutOf>
bool cut_exists(CutOf& cut_of, double low, double high) {
  using Rule = std::remove_cvref_t<CutOf>;
  if constexpr (std::is_same_v<Rule, LineCut> || std::is_same_v<Rule, RadiusCut>)
    return Rule::exists(low, high);
  else
    return cut_of(low, high).has_value();
}

// The fast path's keep-better rule between two results of this family.
void offer_spatial_proposal(std::optional<SortedProposal>& slot, std::optional<SortedProposal> next);
SplitCandidate materialize_sorted_proposal(SortedProposal&& proposal);
// The proposal's split, gain and sums, its row lists written on finish_candidate_rows.
SplitCandidate deferred_sorted_candidate(SortedProposal&& proposal);

// One entry of a sorted list as the scan reads it: its value and its row's
// weight and target. The scan forms the terms w*y and y*(w*y) as it adds
// them: the list is read twice, and a narrower entry is less to read.
struct ScanEntry {
  double value, w, y;
};

// Scans sorted entries once; `make_split(cut)` builds the split of a boundary,
// `cut_of(low, high)` its cut. `right_extra` holds rows outside the list that
// route right at every cut.
template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_entries(std::span<const ScanEntry> entries, const BinStats& right_extra,
                                                   std::uint64_t min_samples_leaf, double parent_loss,
                                                   CutOf&& cut_of, MakeSplit&& make_split);

// The same over a sorted (value, row) list, the terms read from the rows.
template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t min_samples_leaf, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split);

template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_entries(std::span<const ScanEntry> e, const BinStats& right_extra,
                                                   std::uint64_t m, double parent_loss, CutOf&& cut_of,
                                                   MakeSplit&& make_split) {
  const std::uint64_t n = e.size();
  const std::uint64_t total_count = n + right_extra.count;
  if (total_count < 2 * m || n < 1) return std::nullopt;
  // The running sums after each chunk's first entries are the running totals
  // there: the same additions in the same order as one pass.
  const std::size_t chunks = (n + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<BinStats> chunk_start(chunks);
  auto add = [&](BinStats& s, std::uint64_t i) {
    const double wy = e[i].w * e[i].y;
    s.count += 1;
    s.sum_w += e[i].w;
    s.sum_wy += wy;
    s.sum_wy2 += e[i].y * wy;
  };
  BinStats totals;
  for (std::size_t k = 0; k < chunks; ++k) {
    chunk_start[k] = totals;
    const std::uint64_t hi = std::min<std::uint64_t>(n, (k + 1) * kNodeRowChunk);
    for (std::uint64_t i = k * kNodeRowChunk; i < hi; ++i) add(totals, i);
  }
  totals += right_extra;
  const double parent = parent_loss == 0.0 ? sse(totals) : parent_loss;
  // A boundary after entry i is scored when the values differ and both sides
  // hold enough rows, and takes part when a cut separates them. Chunks score
  // their boundaries side by side, each resuming from its running sums.
  //
  // In one pass in list order a boundary replaces the winner only when its
  // gain exceeds every earlier gain that took part (the winner stays within
  // 1e-12 above each of those, or is a NaN that nothing replaces). So each
  // chunk keeps its first boundary that takes part and those whose gain
  // exceeds every earlier one of the chunk, and the keep-better rule walks
  // just those, in list order: the winner is the one pass's.
  struct Scored {
    std::uint64_t position;
    double gain;
  };
  std::vector<std::vector<Scored>> kept(chunks);
  auto score_chunk = [&](std::size_t k) {
    BinStats left = chunk_start[k];
    const std::uint64_t hi = std::min<std::uint64_t>(n - 1, (k + 1) * kNodeRowChunk);
    double top = -std::numeric_limits<double>::infinity();
    std::vector<Scored>& out = kept[k];
    for (std::uint64_t i = k * kNodeRowChunk; i < hi; ++i) {
      add(left, i);
      const std::uint64_t lc = i + 1, rc = total_count - lc;
      if (!(e[i].value != e[i + 1].value && lc >= m && rc >= m)) continue;
      const BinStats right = totals - left;
      const double g = parent - sse(left) - sse(right);
      if (!out.empty() && !(g > top)) continue;
      if (!cut_exists(cut_of, e[i].value, e[i + 1].value)) continue;
      out.push_back({i, g});
      if (g > top) top = g;
    }
  };
  if (n >= kParallelNodeRows)
    parallel::parallel_for(0, chunks, score_chunk);
  else
    for (std::size_t k = 0; k < chunks; ++k) score_chunk(k);
  std::optional<SpatialProposal> out;
  for (const std::vector<Scored>& chunk : kept) {
    for (const auto& [i, gain] : chunk) {
      if (out && !(gain > out->gain + 1e-12)) continue;
      if (!out) out.emplace();
      out->gain = gain;
      out->split_position = i;
      out->left_count = i + 1;
      out->right_count = total_count - (i + 1);
    }
  }
  if (!out) return out;
  const double best_cut = *cut_of(e[out->split_position].value, e[out->split_position + 1].value);
  // Only the winner's left sums are needed: resumed from its chunk.
  const std::size_t k = out->split_position / kNodeRowChunk;
  BinStats left = chunk_start[k];
  for (std::uint64_t i = k * kNodeRowChunk; i <= out->split_position; ++i) add(left, i);
  out->left = left;
  out->right = totals - out->left;
  out->split = make_split(best_cut);
  return out;
}

template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t m, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split) {
  const std::uint64_t n = list.size();
  if (n + right_extra.count < 2 * m || n < 1) return std::nullopt;
  // Each row's weight and target gathered once in list order, in parallel
  // chunks (the reads are scattered).
  ScratchArray<ScanEntry> entries;
  fill_per_position(n, entries, [&](std::size_t i) {
    return ScanEntry{list[i].value, weights[list[i].row], targets[list[i].row]};
  });
  return scan_sorted_entries(std::span<const ScanEntry>(entries), right_extra, m, parent_loss, cut_of, make_split);
}

}  // namespace venlora::core
