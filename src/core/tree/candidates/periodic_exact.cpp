// The exact periodic path: every ordered pair of boundaries is an interval
// scored under the configured loss, offered in turn under the keep-better
// rule. The node's rows are read once; each interval then works on them alone,
// with the arithmetic `evaluate_split` uses, so the choice and its gain are the
// evaluation's to the bit, and only the winner is built as a candidate.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "core/loss/loss_terms.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/leaf.hpp"
#include "core/tree/node.hpp"
#include "core/tree/value_order.hpp"
#include "core/tree/sweeps/rank_sums.hpp"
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
  std::vector<double> soft_phase;  // the phase of the phase, as the soft routing takes it
  std::vector<std::uint32_t> by_target;
};

ExactNode read_exact_node(const Dataset& d, std::span<const double> targets, std::span<const double> weights,
                          std::span<const std::uint64_t> rows, std::uint64_t c, double p, bool quantile,
                          bool soft) {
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
  if (soft) {
    node.soft_phase.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) node.soft_phase[i] = reduce_into_cycle(node.phase[i], p);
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

using IntervalPair = std::pair<std::size_t, std::size_t>;

constexpr double kExactRoundoff = std::numeric_limits<double>::epsilon() * 0.5;

// The absolute, quantile and Huber losses scored from order statistics: for
// each start the interval grows around the cycle row by row (the rows in
// phase order from the first at or above the start), every row moving from
// the right child's rank sums to the left's, and each end is scored when the
// interval holds its rows, in O(log n). A score lies within a proven radius of
// the evaluation's gain; a comparison of the keep-better rule the radii leave
// open is decided on the exact gain (`exact_gain`, one pass over the node). The
// result is the pair offering every interval in turn keeps. Empty when the
// node rules the sweep out (non-finite or negative values, a degenerate loss)
// or leaves too many comparisons open (targets nearly all alike): the caller
// then scores every interval exactly.
template <class ExactGain>
std::optional<std::optional<IntervalPair>> sweep_periodic_intervals(const TreeConfig& cfg, const ExactNode& node,
                                                                    std::span<const double> bounds, double p,
                                                                    double parent, ExactGain&& exact_gain) {
  using Family = ThresholdSweepForm::Family;
  const auto form = cfg.loss.sweep_form();
  if (!form || form->family == Family::Squared) return std::nullopt;
  const bool huber = form->family == Family::Huber;
  const bool absolute = form->family == Family::Absolute;
  const double alpha = form->family == Family::Pinball ? form->parameter : 0.5;
  const double delta = huber ? form->parameter : 0.0;
  if (huber && !(std::isfinite(delta) && delta > 0.0)) return std::nullopt;
  if (form->family == Family::Pinball && !(alpha > 0.0 && alpha < 1.0)) return std::nullopt;
  const double lambda = exact_shrink_lambda(cfg);
  const std::size_t n = node.y.size();
  if (n == 0 || !std::isfinite(parent)) return std::nullopt;
  double y_max = 0.0, w_total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(node.y[i]) || !std::isfinite(node.w[i]) || node.w[i] < 0.0) return std::nullopt;
    y_max = std::max(y_max, std::fabs(node.y[i]));
    w_total += node.w[i];
  }
  // The threshold sweep's bounds: each child's loss from rank sums within
  // loss_bound of its sum in row order, the quantile's rounding included.
  const double nd = static_cast<double>(n);
  const double loss_bound = huber ? (256.0 * nd + 16384.0) * kExactRoundoff * w_total * (y_max + delta) *
                                        (y_max + delta) * 1.000001
                                  : (256.0 * nd + 16384.0) * kExactRoundoff * y_max * w_total * 1.000001;
  if (!std::isfinite(loss_bound)) return std::nullopt;

  std::vector<std::uint32_t> by_target(n), by_phase(n);
  std::iota(by_target.begin(), by_target.end(), 0u);
  std::iota(by_phase.begin(), by_phase.end(), 0u);
  std::sort(by_target.begin(), by_target.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (exact_target_less(node.y[a], node.y[b])) return true;
    if (exact_target_less(node.y[b], node.y[a])) return false;
    return a < b;
  });
  std::sort(by_phase.begin(), by_phase.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto ka = total_order_key(node.phase[a]), kb = total_order_key(node.phase[b]);
    return ka != kb ? ka < kb : a < b;
  });
  std::vector<double> ranked_y(n), sorted_phase(n);
  std::vector<std::uint32_t> rank_of(n);
  std::vector<RankTerms> at_rank(n);
  std::size_t weighted_rows = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = by_target[k];
    ranked_y[k] = node.y[i];
    rank_of[i] = static_cast<std::uint32_t>(k);
    const double wy = node.w[i] * node.y[i];
    at_rank[k] = RankTerms{node.w[i], wy, wy * node.y[i]};
    if (node.w[i] > 0.0) ++weighted_rows;
    sorted_phase[k] = node.phase[by_phase[k]];
  }
  // Rows in an interval: a run of the phase order, from the first row at or
  // above its start, as long as the rows at or below its end allow.
  const std::size_t nb = bounds.size();
  std::vector<std::size_t> first_row(nb), rows_to(nb);
  std::vector<double> phase_of(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    const double x = reduce_into_cycle(bounds[b], p);
    phase_of[b] = x;
    first_row[b] = static_cast<std::size_t>(
        std::partition_point(sorted_phase.begin(), sorted_phase.end(), [x](double v) { return v < x; }) -
        sorted_phase.begin());
    rows_to[b] = static_cast<std::size_t>(
        std::partition_point(sorted_phase.begin(), sorted_phase.end(), [x](double v) { return v <= x; }) -
        sorted_phase.begin());
  }

  auto child_loss = [&](const RankSums& side, std::size_t weighted) -> std::optional<double> {
    if (weighted == 0) return 0.0;  // no positive weight: every term is 0
    if (huber) return huber_child_loss(side, n, ranked_y, lambda, delta);
    const auto q = quantile_child_loss(side, n, ranked_y, alpha, absolute);
    if (!q) return std::nullopt;
    return q->loss;
  };

  // Targets of at most two values under one weight (a quantile fit without
  // sample weights): a child's quantile and loss follow exactly from its two
  // counts, since its running sums and its loss add copies of one number.
  bool two_valued = !huber && std::bit_cast<std::uint64_t>(node.w[0]) != 0 && node.w[0] > 0.0;
  double low = node.y[0], high = node.y[0];
  for (std::size_t i = 0; i < n && two_valued; ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(node.y[i]);
    if (std::bit_cast<std::uint64_t>(node.w[i]) != std::bit_cast<std::uint64_t>(node.w[0])) {
      two_valued = false;
    } else if (bits != std::bit_cast<std::uint64_t>(low) && bits != std::bit_cast<std::uint64_t>(high)) {
      if (std::bit_cast<std::uint64_t>(low) == std::bit_cast<std::uint64_t>(high))
        high = node.y[i];
      else
        two_valued = false;
    }
  }
  if (exact_target_less(high, low)) std::swap(low, high);
  std::vector<double> weight_sums, high_terms, low_terms;
  std::vector<std::uint8_t> is_low;
  if (two_valued) {
    const double w0 = node.w[0];
    auto term = [&](double y, double centre) {
      const double u = y - centre;
      return (absolute ? std::fabs(u) : pinball_term(u, alpha)) * w0;
    };
    auto repeated = [&](double x) {
      std::vector<double> sums(n + 1, 0.0);
      for (std::size_t k = 1; k <= n; ++k) sums[k] = sums[k - 1] + x;
      return sums;
    };
    weight_sums = repeated(w0);
    high_terms = repeated(term(high, low));
    low_terms = repeated(term(low, high));
    is_low.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      is_low[i] = std::bit_cast<std::uint64_t>(node.y[i]) == std::bit_cast<std::uint64_t>(low) ? 1 : 0;
  }
  const double level = std::min(std::max(alpha, 0.0), 1.0);
  auto counted_loss = [&](std::size_t lows, std::size_t highs) {
    const std::size_t count = lows + highs;
    if (count == 0) return 0.0;
    const double target = level * weight_sums[count];
    return lows > 0 && weight_sums[lows] >= target ? high_terms[highs] : low_terms[lows];
  };
  std::size_t all_lows = 0;
  for (std::size_t i = 0; i < is_low.size(); ++i) all_lows += is_low[i];

  struct EndScore {
    bool admissible = false;
    double gain = 0.0, radius = 0.0;
  };
  std::vector<EndScore> scores(nb);
  std::vector<std::pair<std::size_t, std::size_t>> ends;  // (rows inside, end)
  const std::uint64_t min_leaf = cfg.tree.min_samples_leaf;
  std::size_t settle_budget = 4 * nb + 64;
  struct Kept {
    IntervalPair pair;
    double gain = 0.0, radius = 0.0;
  };
  std::optional<Kept> kept;
  bool over_budget = false;
  auto settle = [&](const IntervalPair& pair, double& gain, double& radius) {
    if (radius == 0.0) return;
    if (settle_budget == 0) {
      over_budget = true;
      return;
    }
    --settle_budget;
    const std::optional<double> exact = exact_gain(pair.first, pair.second);
    VL_ASSERT(exact.has_value(), "an interval with enough rows on each side has a gain");
    gain = *exact;
    radius = 0.0;
  };
  auto interval = [&](const IntervalPair& pair) {
    return Split{PeriodicIntervalSplit{0, p, bounds[pair.first], bounds[pair.second], true}};
  };

  for (std::size_t i = 0; i < nb; ++i) {
    if (cancel::requested()) return std::nullopt;
    const std::size_t from = first_row[i];
    ends.clear();
    for (std::size_t j = 0; j < nb; ++j) {
      if (j == i) continue;
      const std::size_t inside = phase_of[i] <= phase_of[j] ? rows_to[j] - from : (n - from) + rows_to[j];
      ends.emplace_back(inside, j);
    }
    std::sort(ends.begin(), ends.end());
    if (two_valued) {
      std::size_t moved = 0, left_lows = 0;
      for (const auto& [inside, j] : ends) {
        for (; moved < inside; ++moved) left_lows += is_low[by_phase[(from + moved) % n]];
        EndScore& e = scores[j];
        e.admissible = inside >= min_leaf && n - inside >= min_leaf;
        if (!e.admissible) continue;
        e.gain = parent - counted_loss(left_lows, inside - left_lows) -
                 counted_loss(all_lows - left_lows, (n - inside) - (all_lows - left_lows));
        e.radius = 0.0;
      }
    }
    const std::vector<RankTerms> none(two_valued ? 0 : n);
    RankSums left(none), right(two_valued ? none : at_rank);
    std::size_t left_weighted = 0, right_weighted = weighted_rows, moved = 0;
    for (const auto& [inside, j] : ends) {
      if (two_valued) break;
      for (; moved < inside; ++moved) {
        const std::uint32_t r = by_phase[(from + moved) % n];
        const double wy = node.w[r] * node.y[r];
        const RankTerms t{node.w[r], wy, wy * node.y[r]};
        right.add(rank_of[r], RankTerms{} - t);
        left.add(rank_of[r], t);
        if (node.w[r] > 0.0) --right_weighted, ++left_weighted;
      }
      EndScore& e = scores[j];
      e.admissible = inside >= min_leaf && n - inside >= min_leaf;
      if (!e.admissible) continue;
      const auto l = child_loss(left, left_weighted), r = child_loss(right, right_weighted);
      if (!l || !r) {
        e.gain = 0.0;
        e.radius = std::numeric_limits<double>::infinity();
        continue;
      }
      e.gain = (parent - *l) - *r;
      e.radius = 2.0 * loss_bound + 8.0 * kExactRoundoff * (std::fabs(e.gain) + std::fabs(parent));
    }
    for (std::size_t j = 0; j < nb; ++j) {
      if (j == i || !scores[j].admissible) continue;
      const IntervalPair pair{i, j};
      double gain = scores[j].gain, radius = scores[j].radius;
      if (!kept) {
        kept = Kept{pair, gain, radius};
        continue;
      }
      const double slack = radius + kept->radius + 4.0 * kExactRoundoff *
                                                       (std::fabs(gain) + radius + std::fabs(kept->gain) +
                                                        kept->radius + 1e-12);
      if (gain - (kept->gain - 1e-12) < -slack) continue;
      const bool shorter = [&] {
        auto arc = [&](const IntervalPair& q) {
          double a = std::fmod(bounds[q.second] - bounds[q.first], p);
          if (a < 0.0) a += std::fabs(p);
          return a;
        };
        return arc(pair) < arc(kept->pair) - 1e-12;
      }();
      const double margin = gain - (shorter ? kept->gain - 1e-12 : kept->gain + 1e-12);
      bool wins = false;
      if (radius == 0.0 && kept->radius == 0.0) {
        wins = candidate_beats(interval(pair), gain, interval(kept->pair), kept->gain);
      } else if (margin > slack) {
        wins = true;
      } else if (margin < -slack) {
        wins = false;
      } else {
        settle(pair, gain, radius);
        settle(kept->pair, kept->gain, kept->radius);
        if (over_budget) return std::nullopt;
        wins = candidate_beats(interval(pair), gain, interval(kept->pair), kept->gain);
      }
      if (wins) kept = Kept{pair, gain, radius};
    }
  }
  if (!kept) return std::optional<IntervalPair>{};
  return std::optional<IntervalPair>{kept->pair};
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
  const ExactNode node = read_exact_node(d, targets, weights, rows, c, *p, level && !soft, soft);
  const double lambda = exact_shrink_lambda(cfg);
  const std::uint64_t min_leaf = cfg.tree.min_samples_leaf;
  ExactSides sides;
  sides.left.resize(rows.size());

  // A soft split's sides take each row by its routing weights; a hard one's by
  // the interval test on the row's phase.
  auto gather = [&](const Split& split) {
    sides.clear();
    if (soft) {
      // The routing of a fuzzy interval, worked out on the rows' phases read
      // once: the margin is the distance to the nearer end, negative inside.
      const auto& s = std::get<PeriodicIntervalSplit>(split.value);
      const double st = reduce_into_cycle(reduce_into_cycle(s.start, *p), *p);
      const double en = reduce_into_cycle(reduce_into_cycle(s.end, *p), *p);
      const double h = cfg.tree.fuzzy_bandwidth;
      auto delta = [&](double a, double b) {
        const double dd = std::fabs(a - b);
        return std::min(dd, *p - dd);
      };
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const double w = node.soft_phase[i];
        const double dd = std::min(delta(w, st), delta(w, en));
        const double margin = in_periodic_interval(st, en, w) ? -dd : dd;
        double l = margin <= 0.0 ? 1.0 : 0.0;
        if (std::isfinite(h) && std::fabs(margin) < h) {
          const double u = std::clamp(margin / h, -1.0, 1.0);
          const double k = std::clamp(fuzzy_kernel_weight(cfg.tree.fuzzy_kernel, std::fabs(u)), 0.0, 1.0);
          l = 0.5 * k + (1.0 - k) * (margin <= 0.0 ? 1.0 : 0.0);
        }
        const double r = 1.0 - l;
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
  if (!soft) {
    auto exact_gain = [&](std::size_t i, std::size_t j) {
      gather(interval(i, j));
      return std::visit([&](const auto& loss) { return score(loss); }, cfg.loss.value);
    };
    if (auto swept = sweep_periodic_intervals(cfg, node, bounds, *p, parent_loss, exact_gain)) {
      if (!*swept) return std::nullopt;
      auto cand = evaluate_split(cfg, interval((*swept)->first, (*swept)->second), d, targets, weights, rows,
                                 parent_loss);
      VL_ASSERT(cand.has_value(), "the chosen periodic interval evaluates to no candidate");
      return std::pair{c, std::move(*cand)};
    }
    if (cancel::requested()) return std::nullopt;
  }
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
