/*
 * Computes leaf values and losses, scores candidate splits and builds finished leaves.
 * evaluate_split routes a node's rows to two sides, gathers their targets and weights, and
 * subtracts both child losses and an optional graph penalty from the parent's loss. build_leaf
 * gets the node's sums from node_statistics, passes them to leaf_value, clamps the result to the
 * node's bounds and may fit a linear model. Targets, weights and row predictions are indexed by
 * dataset row id, not by position in the node.
 */
#include "core/tree/leaf.hpp"

#include <algorithm>
#include <cmath>

#include "core/diagnostics/profile.hpp"

namespace venlora::core {

namespace {

// A negative or NaN setting fails the comparison and counts as no shrinkage.
double shrink_lambda(const TreeConfig& c) { return c.tree.constant_lambda_l2 > 0.0 ? c.tree.constant_lambda_l2 : 0.0; }

// Loss helpers over gathered (target, weight) pairs, summed in the node's row order.
double gathered_leaf_value(const TreeConfig& c, std::span<const double> y, std::span<const double> w) {
  // Losses that name a quantile level use the weighted quantile, to which the shrinkage is not
  // applied; the others use the shrunk mean.
  if (auto level = c.loss.leaf_quantile()) return weighted_quantile(y, w, *level);
  return gathered_shrunk_mean(y, w, shrink_lambda(c));
}

double gathered_node_loss(const TreeConfig& c, std::span<const double> y, std::span<const double> w) {
  // A side without rows adds no loss, and the loss types are not called with empty input.
  if (y.empty()) return 0.0;
  return std::visit([&](const auto& l) { return l.gathered_node_loss(y, w, shrink_lambda(c)); }, c.loss.value);
}

}  // namespace

// For a mean-type loss, given statistics suffice and the rows are not read. A quantile can't be
// had from sums, so that case gathers the rows even when statistics are present.
double leaf_value(const TreeConfig& c, std::span<const double> targets, std::span<const double> weights,
                  std::span<const std::uint64_t> rows, const NodeStatistics& stats) {
  if (!c.loss.leaf_quantile()) {
    if (stats) return shrunk_mean(stats->sum_w, stats->sum_wy, shrink_lambda(c));
    double sw = 0.0, swy = 0.0;
    for (std::uint64_t r : rows) {
      VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
      sw += weights[r];
      swy += weights[r] * targets[r];
    }
    return shrunk_mean(sw, swy, shrink_lambda(c));
  }
  std::vector<double> y, w;
  gather_rows(targets, weights, rows, y, w);
  return gathered_leaf_value(c, y, w);
}

// Measures the loss of predicting the given v for all the rows, so it also serves for a value that
// was clamped after leaf_value chose it.
double leaf_loss(const TreeConfig& c, std::span<const double> targets, std::span<const double> weights,
                 std::span<const std::uint64_t> rows, double v) {
  return std::visit(
      [&](const auto& l) {
        double loss = 0.0;
        for (std::uint64_t r : rows) {
          VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
          loss += weights[r] * l.row_loss(targets[r] - v);
        }
        return loss;
      },
      c.loss.value);
}

double node_loss(const TreeConfig& c, std::span<const double> targets, std::span<const double> weights,
                 std::span<const std::uint64_t> rows) {
  return std::visit([&](const auto& l) { return l.node_loss(targets, weights, rows, shrink_lambda(c)); },
                    c.loss.value);
}

std::vector<std::uint64_t> split_features(const Split& split, std::uint64_t n_cols) {
  const Split& s = split.innermost();
  struct Visitor {
    std::uint64_t n_cols;
    std::vector<std::uint64_t> operator()(const AxisSplit& a) const { return {a.feature}; }
    std::vector<std::uint64_t> operator()(const Diagonal2DSplit& d) const { return {d.x_feature, d.y_feature}; }
    std::vector<std::uint64_t> operator()(const Gaussian2DSplit& g) const { return {g.x_feature, g.y_feature}; }
    std::vector<std::uint64_t> operator()(const PeriodicIntervalSplit& p) const { return {p.feature}; }
    std::vector<std::uint64_t> operator()(const SparseSetContainsAnySplit& p) const { return {p.feature}; }
    // Sparse features are numbered after the dense columns, so that the two kinds don't collide:
    // with 10 columns, sparse feature 3 becomes 13.
    std::vector<std::uint64_t> operator()(const SparseListContainsAnySplit& p) const { return {n_cols + p.sparse_feature}; }
    std::vector<std::uint64_t> operator()(const FuzzySplit&) const { return {}; }
  };
  return std::visit(Visitor{n_cols}, s.value);
}

// The path's features and the candidate's must all fit in one constraint group. With groups {0, 1,
// 2} and {2, 3}, a path on 0 may add 2 but not 3, because no single group holds both 0 and 3.
bool split_features_allowed(const TreeConfig& c, std::span<const std::uint64_t> path,
                            std::span<const std::uint64_t> candidate) {
  if (c.interaction_constraints.empty()) return true;
  std::vector<std::uint64_t> all(path.begin(), path.end());
  all.insert(all.end(), candidate.begin(), candidate.end());
  std::sort(all.begin(), all.end());
  // unique removes only adjacent duplicates, so the sort must come first.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  if (all.empty()) return true;
  for (const auto& group : c.interaction_constraints) {
    if (group.empty()) continue;
    bool contains = std::all_of(all.begin(), all.end(), [&](std::uint64_t f) {
      // The binary search needs groups of two or more features in ascending order.
      return group.size() == 1 ? group[0] == f : std::binary_search(group.begin(), group.end(), f);
    });
    if (contains) return true;
  }
  return false;
}

// Returns no candidate when a side has too few rows, the monotone direction is broken, or the
// graph penalty can't be applied. The gain is not compared with any minimum here, so a candidate
// may carry a zero or negative gain.
std::optional<SplitCandidate> evaluate_split(const TreeConfig& c, Split split, const Dataset& dataset,
                                             std::span<const double> targets, std::span<const double> weights,
                                             std::span<const std::uint64_t> rows, double parent_loss) {
  if (c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0)
    split = Split{FuzzySplit{Box<Split>(std::move(split)), c.tree.fuzzy_bandwidth, c.tree.fuzzy_kernel}};
  const bool soft = std::holds_alternative<FuzzySplit>(split.value);

  std::vector<std::uint64_t> left_rows, right_rows;
  std::vector<double> ly, lw, ry, rw;
  for (std::uint64_t r : rows) {
    VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
    // A soft split can send one row to both sides: shares 0.3 and 0.7 of a row of weight 2 add
    // weights 0.6 and 1.4.
    auto [l, rr] = split.routing_weights(dataset, r);
    if (l > 0.0) {
      left_rows.push_back(r);
      ly.push_back(targets[r]);
      lw.push_back(l * weights[r]);
    }
    if (rr > 0.0) {
      right_rows.push_back(r);
      ry.push_back(targets[r]);
      rw.push_back(rr * weights[r]);
    }
  }
  // The limit counts rows, not weight, so a row shared by both sides counts in full on each.
  if (left_rows.size() < c.tree.min_samples_leaf || right_rows.size() < c.tree.min_samples_leaf) return std::nullopt;

  const auto* axis = std::get_if<AxisSplit>(&split.value);
  std::optional<std::pair<double, double>> values;
  // The child values are computed on first use and then kept, since both the monotone check and
  // the graph penalty may need them and many splits need neither.
  auto child_values = [&]() {
    if (!values) values = std::pair{gathered_leaf_value(c, ly, lw), gathered_leaf_value(c, ry, rw)};
    return *values;
  };
  if (axis) {
    std::int8_t d = c.monotone_direction(axis->feature);
    if (d != 0) {
      auto [l, r] = child_values();
      // The small tolerance lets values that differ by rounding pass. For an increasing feature,
      // left 2.0 and right 1.5 is rejected.
      bool ok = d > 0 ? (l <= r + 1e-12) : (r <= l + 1e-12);
      if (!ok) return std::nullopt;
    }
  }
  // A parent loss of 10 with child losses 3 and 4 gives a gain of 3.
  double gain = parent_loss - gathered_node_loss(c, ly, lw) - gathered_node_loss(c, ry, rw);
  if (c.graph_split_regularization && c.graph_split_regularization->lambda != 0.0) {
    auto [l, r] = child_values();
    // The penalty takes one value per dataset row, so rows outside this node stay at 0.
    std::vector<double> assignment(targets.size(), 0.0);
    for (std::uint64_t row : left_rows) assignment[row] = l;
    for (std::uint64_t row : right_rows) assignment[row] = r;
    if (!std::isfinite(gain)) return std::nullopt;
    auto penalty = GraphSplitRegularization::penalty(*c.graph_split_regularization, assignment);
    if (!penalty) return std::nullopt;
    gain -= *penalty;
  }
  SplitCandidate cand;
  cand.split = std::move(split);
  cand.gain = gain;
  // A hard split re-weights its rows by exactly 1, so the node's weights serve
  // the children unchanged; only soft splits carry their own vectors.
  if (soft) {
    // Spread back to full length because weights are looked up by row id; a row that doesn't reach
    // a side keeps weight 0 there.
    std::vector<double> left_full(weights.size(), 0.0), right_full(weights.size(), 0.0);
    for (std::size_t i = 0; i < left_rows.size(); ++i) left_full[left_rows[i]] = lw[i];
    for (std::size_t i = 0; i < right_rows.size(); ++i) right_full[right_rows[i]] = rw[i];
    cand.left_weights = std::move(left_full);
    cand.right_weights = std::move(right_full);
  }
  // The row lists are moved only now, because the soft weight vectors above are filled from them.
  cand.left_rows = std::move(left_rows);
  cand.right_rows = std::move(right_rows);
  return cand;
}

// Tries the cheapest source first: sums already at hand, then the bins of one feature in the
// node's histogram, then a pass over the rows.
BinStats node_statistics(const LeafContext& ctx) {
  if (ctx.statistics) return *ctx.statistics;
  if (ctx.histogram && ctx.search && ctx.search->histogram_enabled && !ctx.search->histogram_feature_indices.empty()) {
    std::uint64_t c0 = ctx.search->histogram_feature_indices.front();
    std::uint64_t bins = ctx.search->bins;
    // The histogram must reach the end of that feature's stride. For feature 2 with 256 bins, that
    // is 768 entries, of which 512 to 767 are summed.
    if (ctx.histogram->size() >= (c0 + 1) * bins) {
      BinStats s;
      for (std::uint64_t k = 0; k < bins; ++k) s += (*ctx.histogram)[c0 * bins + k];
      return s;
    }
  }
  BinStats s;
  for (std::uint64_t r : ctx.rows) {
    VL_ASSERT(r < ctx.targets.size() && r < ctx.weights.size(), "node row outside targets or weights");
    s.add_row(ctx.targets[r], ctx.weights[r]);
  }
  return s;
}

Node build_leaf(const LeafContext& ctx, std::span<double> row_predictions) {
  PhaseTimer timer(ProfilePhase::Leaf);
  const TreeConfig& c = ctx.config;
  BinStats stats = node_statistics(ctx);
  double v0 = leaf_value(c, ctx.targets, ctx.weights, ctx.rows, stats);
  VL_ASSERT(!(ctx.lower > ctx.upper) && !std::isnan(ctx.lower) && !std::isnan(ctx.upper), "inverted leaf bounds");
  // Keeps the leaf within the bounds set for this node: a value of 5 with bounds 1 and 3 becomes
  // 3. The assertion above rules out inverted or NaN bounds, for which the clamp would have no
  // meaning.
  double v = std::min(std::max(v0, ctx.lower), ctx.upper);
  // An empty span means that the caller wants no predictions written.
  if (!row_predictions.empty()) {
    for (std::uint64_t r : ctx.rows) {
      VL_ASSERT(r < row_predictions.size(), "leaf row outside row_predictions");
      row_predictions[r] = v;
    }
  }
  double loss;
  if (c.loss.is_squared() && v == v0)
    loss = stats.sum_w > 0.0 ? stats.sum_wy2 - (stats.sum_wy * stats.sum_wy) / stats.sum_w : 0.0;
  else
    loss = leaf_loss(c, ctx.targets, ctx.weights, ctx.rows, v);
  if (c.tree.leaf_predictor == LeafPredictorKind::Linear) {
    std::vector<std::uint64_t> features = c.tree.linear_leaf_features;
    // An empty feature list stands for all the dense columns.
    if (features.empty())
      for (std::uint64_t f = 0; f < ctx.dataset.n_cols(); ++f) features.push_back(f);
    std::vector<std::vector<double>> x;
    std::vector<double> y, w;
    x.reserve(ctx.rows.size());
    for (std::uint64_t r : ctx.rows) {
      auto row = ctx.dataset.row(r);
      // Whole rows are copied, so the entries of features remain valid as column indices into x.
      x.emplace_back(row.begin(), row.end());
      y.push_back(ctx.targets[r]);
      w.push_back(ctx.weights[r]);
    }
    auto model = fit_linear_leaf(x, y, w, std::move(features), c.tree.linear_lambda_l2);
    // When the fit yields no model, control falls through to the constant leaf.
    if (model) return Node{LinearLeaf{std::move(*model), stats.sum_w, loss}};
  }
  return Node{Leaf{v, stats.sum_w, loss}};
}

}  // namespace venlora::core
