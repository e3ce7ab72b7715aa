#pragma once
// The tree configuration, node totals and split candidates shared by every
// part of tree induction, with the one keep-better rule for candidates.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/tree/graph/regularization.hpp"
#include "core/loss/loss.hpp"
#include "core/tree/growth.hpp"
#include "core/tree/node.hpp"

namespace venlora::core {

// The tree builder's own growth defaults: deeper, single-row leaves, any
// gain, no splitter unless given.
inline TreeGrowth builder_tree_growth() {
  TreeGrowth g;
  g.max_depth = 6;
  g.min_samples_leaf = 1;
  g.min_gain = 0.0;
  g.splitters.clear();
  return g;
}

// A tree builder's settings: how trees grow, the loss the leaves fit and the
// constraints on splits.
struct TreeConfig {
  TreeGrowth tree = builder_tree_growth();
  LossConfig loss;
  std::vector<std::int8_t> monotonic_constraints;
  std::vector<std::vector<std::uint64_t>> interaction_constraints;
  std::optional<GraphSplitRegularization> graph_split_regularization;

  // Direction of the monotone constraint of a column: 0 when none.
  std::int8_t monotone_direction(std::uint64_t feature) const {
    return feature < monotonic_constraints.size() ? monotonic_constraints[feature] : 0;
  }
  bool only_histogram_splitters() const {
    if (tree.splitters.empty()) return false;
    for (const auto& s : tree.splitters)
      if (!s.is_histogram()) return false;
    return true;
  }
};

// A node row's target and weight. A large node gathers its rows' terms once,
// in node order, so the searches that read them in node order read them in
// sequence rather than scattered.
using NodeTerm = WeightedValue;

// Sufficient statistics of a set of rows: the element of every histogram.
struct alignas(32) BinStats {
  std::uint64_t count = 0;
  double sum_w = 0.0;
  double sum_wy = 0.0;
  double sum_wy2 = 0.0;

  void add_row(double y, double w) {
    count += 1;
    sum_w += w;
    double wy = w * y;
    sum_wy += wy;
    sum_wy2 += y * wy;
  }
  BinStats& operator+=(const BinStats& o) {
    count += o.count;
    sum_w += o.sum_w;
    sum_wy += o.sum_wy;
    sum_wy2 += o.sum_wy2;
    return *this;
  }
  BinStats& operator-=(const BinStats& o) {
    count -= o.count;
    sum_w -= o.sum_w;
    sum_wy -= o.sum_wy;
    sum_wy2 -= o.sum_wy2;
    return *this;
  }
  // Both operands by reference: a 32-byte aligned record passed by value draws
  // GCC's note about the ABI of old compilers.
  friend BinStats operator-(const BinStats& a, const BinStats& b) {
    BinStats out = a;
    return out -= b;
  }
  friend BinStats operator+(const BinStats& a, const BinStats& b) {
    BinStats out = a;
    return out += b;
  }
};

// Weighted squared error around the weighted mean.
inline double sse(const BinStats& s) { return s.sum_w > 0.0 ? s.sum_wy2 - (s.sum_wy * s.sum_wy) / s.sum_w : 0.0; }

using NodeStatistics = std::optional<BinStats>;
using Histogram = std::vector<BinStats>;

struct SplitCandidate {
  NodeStatistics left_statistics;
  NodeStatistics right_statistics;
  std::vector<std::uint64_t> left_rows;
  std::vector<std::uint64_t> right_rows;
  // Set instead of the row lists when the node's rows were partitioned in
  // place: the first left_size rows of its range go left, the rest right.
  std::optional<std::uint64_t> left_size;
  std::optional<std::vector<double>> left_weights;
  std::optional<std::vector<double>> right_weights;
  std::optional<Histogram> left_histogram;
  std::optional<Histogram> right_histogram;
  Split split;
  std::optional<Node> left_child;
  std::optional<Node> right_child;
  double gain = 0.0;
  // Set while the row lists are still to be written: a search offers its
  // winner with the split, gain and sums alone, and only the candidate the
  // node keeps writes its rows (finish_candidate_rows).
  std::function<void(SplitCandidate&)> pending_rows;
};

// Writes a deferred candidate's row lists; does nothing for a complete one.
inline void finish_candidate_rows(SplitCandidate& c) {
  if (!c.pending_rows) return;
  auto fill = std::move(c.pending_rows);
  c.pending_rows = nullptr;
  fill(c);
}

// Runs `write` on the candidate now, or with `defer` keeps it for
// finish_candidate_rows; `write` owns what it reads.
template <class Write>
void write_or_defer_rows(SplitCandidate& c, bool defer, Write&& write) {
  if (defer)
    c.pending_rows = std::forward<Write>(write);
  else
    write(c);
}

// True when a split of gain `gain` and kind `split` replaces the best of gain
// `best_gain` and kind `best_split` under the keep-better rule.
bool candidate_beats(const Split& split, double gain, const Split& best_split, double best_gain);

void offer_split_candidate(std::optional<SplitCandidate>& best, std::optional<SplitCandidate> candidate);

// Splits sending a value at or below the threshold left must keep `lower` left
// and `upper` right: the midpoint when it lies in [lower, upper), else lower.
inline double split_midpoint(double lower, double upper) {
  double m = (lower + upper) * 0.5;
  if (!(m < upper) || !(m >= lower)) {
    m = lower * 0.5 + upper * 0.5;
    if (!(m < upper) || !(m >= lower)) m = lower;
  }
  return m;
}

}  // namespace venlora::core
