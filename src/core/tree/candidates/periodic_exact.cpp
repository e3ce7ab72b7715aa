// The exact periodic path: every ordered pair of boundaries is an interval
// scored under the configured loss, offered in turn under the keep-better
// rule. The node's rows are read once; each interval then works on them alone,
// with the arithmetic `evaluate_split` uses, so the choice and its gain are the
// evaluation's to the bit, and only the winner is built as a candidate.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/loss/loss_terms.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/node.hpp"
#include "core/tree/value_order.hpp"
#include "support/cancel.hpp"

namespace venlora::core {

namespace {

double exact_shrink_lambda(const TreeConfig& c) {
  return c.tree.constant_lambda_l2 > 0.0 ? c.tree.constant_lambda_l2 : 0.0;
}

// As the quantile's own sort orders its pairs: -0 before +0, ties in turn.
bool exact_target_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

// One interval's two sides, gathered in node order.
struct ExactSides {
  std::vector<double> left_y, left_w, right_y, right_w;
  std::vector<std::uint8_t> left;  // per node row

  void clear() {
    left_y.clear();
    left_w.clear();
    right_y.clear();
    right_w.clear();
  }
};

// The node's rows read once: targets, weights and each value's phase in node
// order, and for the quantile losses the rows a weighted quantile takes (a
// finite target, a positive finite weight) in its own order.
struct ExactNode {
  std::vector<double> y, w, phase;
  std::vector<std::uint32_t> by_target;
};

ExactNode read_exact_node(const Dataset& d, std::span<const double> targets, std::span<const double> weights,
                          std::span<const std::uint64_t> rows, std::uint64_t c, double p, bool quantile) {
  ExactNode node;
  node.y.resize(rows.size());
  node.w.resize(rows.size());
  node.phase.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint64_t r = rows[i];
    VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
    node.y[i] = targets[r];
    node.w[i] = weights[r];
    node.phase[i] = reduce_into_cycle(d.value(r, c), p);
  }
  if (quantile) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (std::isfinite(node.y[i]) && std::isfinite(node.w[i]) && node.w[i] > 0.0)
        node.by_target.push_back(static_cast<std::uint32_t>(i));
    std::stable_sort(node.by_target.begin(), node.by_target.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return exact_target_less(node.y[a], node.y[b]); });
  }
  return node;
}

// The weighted quantiles of both sides at `level`, walking the node's rows in
// the quantile's order: the sums and the first row reaching the target are
// those the quantile of each gathered side finds.
std::pair<double, double> side_quantiles(const ExactNode& node, const ExactSides& sides, double level) {
  double total[2] = {0.0, 0.0};
  bool any[2] = {false, false};
  for (std::uint32_t i : node.by_target) {
    const int s = sides.left[i] ? 0 : 1;
    total[s] += node.w[i];
    any[s] = true;
  }
  const double clamped = std::min(std::max(level, 0.0), 1.0);
  const double target[2] = {clamped * total[0], clamped * total[1]};
  double running[2] = {0.0, 0.0};
  std::optional<double> found[2];
  for (std::uint32_t i : node.by_target) {
    const int s = sides.left[i] ? 0 : 1;
    if (found[s]) continue;
    running[s] += node.w[i];
    if (running[s] >= target[s]) {
      found[s] = node.y[i];
      if (found[1 - s] || !any[1 - s]) break;
    }
  }
  auto value = [&](int s, const std::vector<double>& y) {
    if (y.empty() || !any[s]) return 0.0;
    return found[s] ? *found[s] : y.back();  // rounding kept the sum below the target
  };
  return {value(0, sides.left_y), value(1, sides.right_y)};
}

}  // namespace

KeyedCandidate search_periodic_exact(const TreeConfig& cfg, const Dataset& d, std::span<const double> targets,
                                     std::span<const double> weights, std::span<const std::uint64_t> rows,
                                     std::span<const std::uint64_t> path, std::uint64_t c, double parent_loss,
                                     double period) {
  const std::uint64_t feature[1] = {c};
  if (!split_features_allowed(cfg, path, feature)) return std::nullopt;
  const std::optional<double> p = periodic_period(d, rows, c, period);
  if (!p) return std::nullopt;
  std::vector<double> values;
  values.reserve(rows.size());
  for (std::uint64_t r : rows) {
    const double v = d.value(r, c);
    if (std::isfinite(v)) values.push_back(reduce_into_cycle(v, *p));
  }
  if (values.size() < 2) return std::nullopt;
  std::sort(values.begin(), values.end(), total_order_less);
  std::vector<double> distinct;
  for (double v : values)
    if (distinct.empty() || !(std::fabs(v - distinct.back()) <= 1e-12)) distinct.push_back(v);
  if (distinct.size() < 2) return std::nullopt;
  const std::vector<double> bounds = periodic_boundaries(distinct, *p);
  auto interval = [&](std::size_t i, std::size_t j) {
    return Split{PeriodicIntervalSplit{c, *p, bounds[i], bounds[j], true}};
  };

  // A graph penalty reads the whole assignment: each interval is evaluated whole.
  if (cfg.graph_split_regularization && cfg.graph_split_regularization->lambda != 0.0) {
    std::optional<SplitCandidate> best;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
      if (cancel::requested()) return std::nullopt;
      for (std::size_t j = 0; j < bounds.size(); ++j)
        if (i != j)
          offer_split_candidate(best, evaluate_split(cfg, interval(i, j), d, targets, weights, rows, parent_loss));
    }
    if (!best) return std::nullopt;
    return std::pair{c, std::move(*best)};
  }

  const bool soft = cfg.tree.fuzzy && cfg.tree.fuzzy_bandwidth > 0.0;
  const std::optional<double> level = cfg.loss.leaf_quantile();
  const ExactNode node = read_exact_node(d, targets, weights, rows, c, *p, level && !soft);
  const double lambda = exact_shrink_lambda(cfg);
  const std::uint64_t min_leaf = cfg.tree.min_samples_leaf;
  ExactSides sides;
  sides.left.resize(rows.size());

  // A soft split's sides take each row by its routing weights; a hard one's by
  // the interval test on the row's phase.
  auto gather = [&](const Split& split) {
    sides.clear();
    if (soft) {
      const Split wrapped{FuzzySplit{Box<Split>(Split(split)), cfg.tree.fuzzy_bandwidth, cfg.tree.fuzzy_kernel}};
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [l, r] = wrapped.routing_weights(d, rows[i]);
        if (l > 0.0) sides.left_y.push_back(node.y[i]), sides.left_w.push_back(l * node.w[i]);
        if (r > 0.0) sides.right_y.push_back(node.y[i]), sides.right_w.push_back(r * node.w[i]);
      }
      return;
    }
    const auto& s = std::get<PeriodicIntervalSplit>(split.value);
    const double st = reduce_into_cycle(s.start, *p), en = reduce_into_cycle(s.end, *p);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const bool left = in_periodic_interval(st, en, node.phase[i]);
      sides.left[i] = left ? 1 : 0;
      (left ? sides.left_y : sides.right_y).push_back(node.y[i]);
      (left ? sides.left_w : sides.right_w).push_back(node.w[i]);
    }
  };
  auto score = [&](const auto& loss) -> std::optional<double> {
    if (sides.left_y.size() < min_leaf || sides.right_y.size() < min_leaf) return std::nullopt;
    auto side_loss = [&](const std::vector<double>& y, const std::vector<double>& w, double centre) {
      if (y.empty()) return 0.0;
      return gathered_centred_loss(y, w, centre, [&](double u) { return loss.row_loss(u); });
    };
    if (level && !soft) {
      const auto [lq, rq] = side_quantiles(node, sides, *level);
      return parent_loss - side_loss(sides.left_y, sides.left_w, lq) - side_loss(sides.right_y, sides.right_w, rq);
    }
    auto whole = [&](const std::vector<double>& y, const std::vector<double>& w) {
      return y.empty() ? 0.0 : loss.gathered_node_loss(y, w, lambda);
    };
    return parent_loss - whole(sides.left_y, sides.left_w) - whole(sides.right_y, sides.right_w);
  };

  std::optional<std::pair<std::size_t, std::size_t>> kept;
  double kept_gain = 0.0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (cancel::requested()) return std::nullopt;
    for (std::size_t j = 0; j < bounds.size(); ++j) {
      if (i == j) continue;
      const Split split = interval(i, j);
      gather(split);
      const std::optional<double> gain = std::visit([&](const auto& loss) { return score(loss); }, cfg.loss.value);
      if (!gain) continue;
      // Soft candidates are fuzzy splits, which the shorter-arc tie-break does not reach.
      const bool wins = !kept || (soft ? *gain > kept_gain + 1e-12
                                       : candidate_beats(split, *gain, interval(kept->first, kept->second), kept_gain));
      if (wins) {
        kept = std::pair{i, j};
        kept_gain = *gain;
      }
    }
  }
  if (!kept) return std::nullopt;
  auto cand = evaluate_split(cfg, interval(kept->first, kept->second), d, targets, weights, rows, parent_loss);
  VL_ASSERT(cand.has_value(), "the chosen periodic interval evaluates to no candidate");
  return std::pair{c, std::move(*cand)};
}

}  // namespace venlora::core
