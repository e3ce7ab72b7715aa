#pragma once
// Oblique-line and disc split candidates over pairs of coordinate columns.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/candidates/fit_orders.hpp"
#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/scratch.hpp"
#include "core/tree/candidates/sorted_scan.hpp"
#include "core/tree/config.hpp"
#include "core/tree/value_order.hpp"

namespace venlora::core {

// The sort key of a large disc list. Squared distances spend most of the
// total-order key's leading bits on the exponent; a key linear in the
// distance between the extremes of a sample of the list spreads it over
// its 33 bits, so that two counting passes on the leading 22 leave few ties
// where the total-order key needs three, and those ties are mostly told
// apart by the key's remaining 11 bits without reading the points. Ties of
// the whole key are finished by the exact order, so it only has to be
// monotone, and every step (subtract, scale, truncate, clamp) is. A list
// whose sample crowds onto few keys (a far outlier, say) keeps the
// total-order key.
class LinearDistanceKey {
 public:
  static constexpr unsigned kBits = kSortedLeadingBits;
  static constexpr std::uint64_t kMax = (std::uint64_t{1} << kBits) - 1;
  static constexpr std::size_t kMinRows = 8192;  // shorter lists sort fast either way

  template <class Distance>
  static std::optional<LinearDistanceKey> of(std::size_t n, Distance&& distance_of) {
    if (n < kMinRows) return std::nullopt;
    std::array<double, kSamples> sample;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::size_t k = 0; k < kSamples; ++k) {
      sample[k] = distance_of(k * (n / kSamples));
      if (std::isfinite(sample[k])) {
        lo = std::min(lo, sample[k]);
        hi = std::max(hi, sample[k]);
      }
    }
    if (!(hi > lo)) return std::nullopt;
    const LinearDistanceKey key(lo, static_cast<double>(kMax) / (hi - lo));
    if (!std::isfinite(key.scale_)) return std::nullopt;
    std::array<std::uint64_t, kSamples> keys;
    for (std::size_t k = 0; k < kSamples; ++k) keys[k] = key(sample[k]) >> (kBits - kShortSortedLeadingBits);
    std::sort(keys.begin(), keys.end());
    std::size_t run = 1;
    for (std::size_t k = 1; k < kSamples; ++k) {
      run = keys[k] == keys[k - 1] ? run + 1 : 1;
      if (run > kSamples / 64) return std::nullopt;
    }
    return key;
  }

  // Below the sample's least distance 0, above its greatest kMax (a NaN too).
  std::uint64_t operator()(double q) const {
    const double s = (q - lo_) * scale_;
    if (s < 1.0) return 0;
    return s < static_cast<double>(kMax) ? static_cast<std::uint64_t>(s) : kMax;
  }

 private:
  static constexpr std::size_t kSamples = 1024;
  LinearDistanceKey(double lo, double scale) : lo_(lo), scale_(scale) {}
  double lo_, scale_;
};

// The low bits of a disc list's sort words that hold the row's node position.
inline constexpr unsigned kOrderPositionBits = 64 - kSortedLeadingBits;
inline constexpr std::uint64_t kOrderPositionMask = (std::uint64_t{1} << kOrderPositionBits) - 1;
// One (pair, direction) oblique list of a node: its rows sorted by
// projection, NaN projections at the two ends, and each row's scan terms in
// list order. A node keeps its lists for its children, which filter theirs
// from them: a child then reads its parent's list rather than the fit's,
// and its terms come along in order rather than from scattered reads.
struct ObliqueNodeList {
  ScratchArray<ValueRow> list;
  bool unit = false;                         // the terms leave out the weights, all 1
  ScratchArray<UnitScanEntry> unit_entries;  // with `unit`
  ScratchArray<ScanEntry> entries;           // otherwise
  std::size_t lead = 0, trail = 0;           // NaN projections at the front and the back
  std::size_t scanned() const { return list.size() - lead - trail; }
};

// A node's oblique lists by (x, y, direction), ascending.
struct ObliqueCarry {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> keys;
  std::vector<std::shared_ptr<const ObliqueNodeList>> lists;
  std::shared_ptr<const ObliqueNodeList> find(std::uint64_t x_feature, std::uint64_t y_feature,
                                              std::uint64_t direction) const;
};

// A fast result: its sorted list, the rows that route right at every cut (a
// disc's rows whose squared distance overflows, an oblique list's NaN
// projections), and the proposal. The list is `list`, or `order`: positions
// into `node_rows` in the low kOrderPositionBits bits of each word, in list
// order, or the scanned stretch of `shared`.
struct SortedProposal {
  std::vector<ValueRow> list;
  ScratchArray<std::uint64_t> order;
  std::span<const std::uint64_t> node_rows;
  std::shared_ptr<const ObliqueNodeList> shared;
  std::vector<std::uint64_t> always_right;
  SpatialProposal proposal;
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
// finish_candidate_rows. `unit_weights` says that every node row's weight is
// exactly 1 (the disc search finds that out itself).
std::optional<SplitCandidate> diagonal_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features,
                                                   const DiagonalOrders* orders, bool defer_rows = false,
                                                   bool unit_weights = false,
                                                   const ObliqueCarry* from_parent = nullptr,
                                                   std::shared_ptr<const ObliqueCarry>* for_children = nullptr);
// `terms`, when given, holds the node rows' (target, weight) in node order.
std::optional<SplitCandidate> gaussian_fast_winner(const TreeConfig& config, const Dataset& dataset,
                                                   std::span<const double> targets, std::span<const double> weights,
                                                   std::span<const std::uint64_t> rows, double parent_loss,
                                                   std::span<const std::uint64_t> path_features,
                                                   const DiagonalOrders* orders = nullptr, bool defer_rows = false,
                                                   std::span<const NodeTerm> terms = {});

// The per-item searches, exposed so both paths can be compared on one item.
// With `presorted` (the item's per-fit list) and `node_mask` (one flag per
// dataset row, set for the node's rows), the list is filtered instead of
// sorted; with `parent` (the item's list of a node holding the node's rows,
// with the same weights) and the mask, it is filtered from that.
std::optional<SortedProposal> diagonal_fast(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss,
                                            std::uint64_t x_feature, std::uint64_t y_feature, std::uint64_t direction,
                                            const std::vector<ValueRow>* presorted = nullptr,
                                            std::span<const std::uint8_t> node_mask = {},
                                            const DiagonalOrders* orders = nullptr, bool unit_weights = false,
                                            const ObliqueNodeList* parent = nullptr);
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

// Visits a sorted list of normal (1, -1) without NaN values and places each
// entry in the sorted list of normal (-1, 1) over the same rows: put(at, k,
// value) puts entry k at position `at` of that list. The projection y - x
// rounds to exactly -(x - y) unless it is zero, so the mirrored list is the
// runs of equal values in reverse order, each run valued -v and kept in row
// order: the run [s, e) lands at n - e. A zero's sign in the mirror depends
// on the signs of the coordinates (x = +0, y = -0 gives +0 and -0), so the
// visit returns false when a run is zero (having put some entries). Large
// lists are visited in parallel chunks, each placing the runs that begin in
// it.
template <class Put>
bool visit_mirrored(std::span<const ValueRow> list, Put&& put) {
  const std::size_t n = list.size();
  auto key = [&](std::size_t i) { return total_order_key(list[i].value); };
  std::atomic<bool> zero{false};
  auto body = [&](std::size_t lo, std::size_t hi) {
    std::size_t s = lo;
    while (s > 0 && s < hi && key(s) == key(s - 1)) ++s;
    while (s < hi) {
      const std::uint64_t k = key(s);
      std::size_t e = s + 1;
      while (e < n && key(e) == k) ++e;
      const double v = list[s].value;
      if (v == 0.0) {
        zero.store(true, std::memory_order_relaxed);
        return;
      }
      for (std::size_t i = s, at = n - e; i < e; ++i, ++at) put(at, i, -v);
      s = e;
    }
  };
  if (n >= kParallelNodeRows)
    parallel::parallel_chunks(0, n, kNodeRowChunk, body);
  else
    body(0, n);
  return !zero.load(std::memory_order_relaxed);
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
// The centres from the points and the node's target mean (sum of t*w over
// sum of w in node order, 0 without positive weight): one pass sums the
// centroid of all rows and those of the rows at or above the mean and below it.
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf,
                                                        std::span<const NodePoint> points, double target_mean);
std::vector<std::pair<double, double>> gaussian_centers(std::uint64_t min_samples_leaf, const Dataset& dataset,
                                                        std::span<const double> targets,
                                                        std::span<const double> weights,
                                                        std::span<const std::uint64_t> rows, std::uint64_t x_feature,
                                                        std::uint64_t y_feature);
// The exact path's value list of a disc: (distance, row) for each row whose
// distance to (cx, cy) is finite, in row order (unsorted).
std::vector<ValueRow> spatial_split_distances(const Dataset& dataset, std::span<const std::uint64_t> rows,
                                              std::uint64_t x_feature, std::uint64_t y_feature, double cx, double cy);

// The fast path's keep-better rule between two results of this family.
void offer_spatial_proposal(std::optional<SortedProposal>& slot, std::optional<SortedProposal> next);
SplitCandidate materialize_sorted_proposal(SortedProposal&& proposal);
// A family's winner as its candidate, none without one; with `defer_rows`
// the split, gain and sums, its row lists written on finish_candidate_rows.
std::optional<SplitCandidate> sorted_winner_candidate(std::optional<SortedProposal>&& winner, bool defer_rows);

}  // namespace venlora::core
