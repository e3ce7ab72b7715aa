#include "core/tree/sweeps/threshold_sweep.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "core/tree/sweeps/rank_sums.hpp"
#include "core/tree/sweeps/squared_sweep.hpp"
#include "core/tree/sweeps/sweep_support.hpp"

namespace venlora::core {

namespace {

bool total_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

using Sums = RankTerms;

// A child's loss scored from its rank sums, its quantile, and that quantile's
// value when it is proven to be the one `weighted_quantile` returns.
struct ChildScore {
  double loss = 0.0;
  std::optional<double> proven_value;
};

// Rows moved left since the kept candidate was seen.
struct Moves {
  std::uint64_t weighted = 0;
  bool same_target = true;
  double target = 0.0;

  void note(double w, double y) {
    if (!(w > 0.0)) return;
    if (weighted == 0)
      target = y;
    else if (!(y == target))
      same_target = false;
    ++weighted;
  }
};

struct KeptThreshold {
  double threshold = 0.0;
  std::uint64_t position = 0;
  double score = 0.0;
  std::optional<double> left_value, right_value;
  std::optional<double> gain;  // the evaluation's own gain, once known
};

// The loss term of one row, as the node loss computes it.
inline double loss_term(bool absolute, double alpha, double y, double t, double w) {
  const double u = y - t;
  if (absolute) return std::fabs(u) * w;
  return (u >= 0.0 ? alpha * u : (alpha - 1.0) * u) * w;
}

}  // namespace

bool threshold_sweep_applies(const TreeConfig& c, std::uint64_t) {
  if (c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0) return false;
  if (c.graph_split_regularization && c.graph_split_regularization->lambda != 0.0) return false;
  const auto form = c.loss.sweep_form();
  if (!form) return false;
  const double p = form->parameter;
  switch (form->family) {
    case ThresholdSweepForm::Family::Squared:
    case ThresholdSweepForm::Family::Absolute:
      return true;
    case ThresholdSweepForm::Family::Huber:
      return std::isfinite(p) && p > 0.0;
    case ThresholdSweepForm::Family::Pinball:
      return std::isfinite(p) && p > 0.0 && p < 1.0;
  }
  return false;
}

namespace {

// The evaluation's gain of a threshold given both children's quantiles: the
// two losses summed in row order term by term, as the node loss sums them.
double gain_in_row_order(const SweepInputs& in, double threshold, double left_t, double right_t) {
  double left = 0.0, right = 0.0;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    if (in.goes_left(i, threshold))
      left += loss_term(in.absolute, in.alpha, in.row_target[i], left_t, in.row_weight[i]);
    else
      right += loss_term(in.absolute, in.alpha, in.row_target[i], right_t, in.row_weight[i]);
  }
  return in.parent_loss - left - right;
}

// The same for the Huber loss: each child's shrunken mean from its sums in row
// order, then its loss in row order.
struct RowOrderHuber {
  double gain = 0.0;
  double left_value = 0.0, right_value = 0.0;
};

RowOrderHuber huber_in_row_order(const SweepInputs& in, double threshold, double lambda, double delta) {
  double lw = 0.0, lwy = 0.0, rw = 0.0, rwy = 0.0;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const double w = in.row_weight[i];
    if (in.goes_left(i, threshold)) {
      lw += w;
      lwy += w * in.row_target[i];
    } else {
      rw += w;
      rwy += w * in.row_target[i];
    }
  }
  const double lv = shrunk_mean_of(lw, lwy, lambda), rv = shrunk_mean_of(rw, rwy, lambda);
  double left = 0.0, right = 0.0;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    if (in.goes_left(i, threshold))
      left += in.row_weight[i] * huber_term(in.row_target[i] - lv, delta);
    else
      right += in.row_weight[i] * huber_term(in.row_target[i] - rv, delta);
  }
  return RowOrderHuber{in.parent_loss - left - right, lv, rv};
}

// Targets of at most two values and one weight for every row (the quantile
// fit without sample weights): each child's quantile and loss follow exactly
// from its two counts, since its running sums and its loss add copies of one
// number in turn.
std::optional<std::optional<SplitCandidate>> sweep_two_valued(const SweepInputs& in, double low, double high,
                                                             double w0) {
  const std::size_t n = in.rows.size();
  auto repeated = [&](double x) {
    std::vector<double> sums(n + 1, 0.0);
    for (std::size_t k = 1; k <= n; ++k) sums[k] = sums[k - 1] + x;
    return sums;
  };
  const std::vector<double> weight_sums = repeated(w0);
  const std::vector<double> high_terms = repeated(loss_term(in.absolute, in.alpha, high, low, w0));
  const std::vector<double> low_terms = repeated(loss_term(in.absolute, in.alpha, low, high, w0));
  const double level = std::min(std::max(in.alpha, 0.0), 1.0);
  struct Side {
    std::uint64_t low = 0, high = 0;
  };
  auto is_low = [&](std::uint64_t r) { return std::bit_cast<std::uint64_t>(in.targets[r]) == std::bit_cast<std::uint64_t>(low); };
  // The child's quantile (0 for no rows) and its loss.
  auto child = [&](const Side& s) -> std::pair<double, double> {
    const std::uint64_t count = s.low + s.high;
    if (count == 0) return {0.0, 0.0};
    const double target = level * weight_sums[count];
    if (s.low > 0 && weight_sums[s.low] >= target) return {low, high_terms[s.high]};
    return {high, low_terms[s.low]};
  };
  // Rows outside the value order (no finite value) stay left.
  Side left, right;
  for (std::uint64_t r : in.rows) (is_low(r) ? left.low : left.high) += 1;
  for (std::uint64_t r : in.order) {
    const bool lo = is_low(r);
    (lo ? left.low : left.high) -= 1;
    (lo ? right.low : right.high) += 1;
  }
  const std::uint64_t msl = in.c.tree.min_samples_leaf;
  const std::int8_t direction = in.c.monotone_direction(in.feature);
  std::optional<KeptThreshold> kept;
  std::uint64_t position = 0;
  for (double threshold : in.thresholds) {
    if (position > 0 && !(in.order_value[position - 1] <= threshold)) return std::nullopt;
    for (; position < in.order_value.size() && in.order_value[position] <= threshold; ++position) {
      const bool lo = is_low(in.order[position]);
      (lo ? right.low : right.high) -= 1;
      (lo ? left.low : left.high) += 1;
    }
    const std::uint64_t left_count = in.missing + position, right_count = n - left_count;
    if (left_count < msl || right_count < msl) continue;
    const auto [lv, left_loss] = child(left);
    const auto [rv, right_loss] = child(right);
    if (direction != 0 && !(direction > 0 ? (lv <= rv + 1e-12) : (rv <= lv + 1e-12))) continue;
    const double gain = in.parent_loss - left_loss - right_loss;
    if (!kept || beats(gain, *kept->gain))
      kept = KeptThreshold{threshold, position, gain, lv, rv, gain};
  }
  if (!kept) return std::optional<SplitCandidate>{};
  return std::optional<SplitCandidate>{candidate_of(in, kept->threshold, *kept->gain)};
}

}  // namespace

std::optional<std::optional<SplitCandidate>> sweep_axis_thresholds(
    const TreeConfig& c, const Dataset& d, std::span<const double> targets, std::span<const double> weights,
    std::span<const std::uint64_t> rows, std::span<const std::uint64_t> order, std::span<const double> order_values,
    std::uint64_t a, std::span<const double> thresholds, double parent_loss) {
  const auto form = c.loss.sweep_form();
  if (!form) return std::nullopt;
  using Family = ThresholdSweepForm::Family;
  const bool huber = form->family == Family::Huber;
  const bool absolute = form->family == Family::Absolute;
  const double alpha = form->family == Family::Pinball ? form->parameter : 0.5;
  const double delta = huber ? form->parameter : 0.0;
  const double lambda = c.tree.constant_lambda_l2 > 0.0 ? c.tree.constant_lambda_l2 : 0.0;
  const std::size_t n = rows.size();
  if (n == 0 || order.size() > n || !std::isfinite(parent_loss)) return std::nullopt;

  // Node scale: every bound below is a multiple of n·u·Y·W.
  double y_max = 0.0, w_total = 0.0;
  bool integral_weights = true, one_weight = true;
  std::optional<double> low, high;
  bool two_valued = true;
  for (std::uint64_t r : rows) {
    VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
    const double y = targets[r], w = weights[r];
    if (!std::isfinite(y) || !std::isfinite(w) || w < 0.0) return std::nullopt;
    y_max = std::max(y_max, std::fabs(y));
    w_total += w;
    if (!(w == std::trunc(w) && w <= 4294967296.0)) integral_weights = false;
    if (std::bit_cast<std::uint64_t>(w) != std::bit_cast<std::uint64_t>(weights[rows[0]])) one_weight = false;
    const auto bits = std::bit_cast<std::uint64_t>(y);
    if (!low || bits == std::bit_cast<std::uint64_t>(*low)) {
      low = y;
    } else if (!high || bits == std::bit_cast<std::uint64_t>(*high)) {
      high = y;
    } else {
      two_valued = false;
    }
  }

  if (order_values.size() != order.size()) return std::nullopt;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (!std::isfinite(order_values[k]) || (k > 0 && order_values[k] < order_values[k - 1])) return std::nullopt;
  SweepInputs in{c, d, targets, weights, rows, order, a, thresholds, parent_loss, absolute, alpha, order_values,
                 n - order.size(), {}, {}, {}};
  if (form->family == Family::Squared) return sweep_squared_thresholds(in, lambda);
  if (!huber && two_valued && one_weight && weights[rows[0]] > 0.0) {
    double lo = *low, hi = high ? *high : *low;
    if (total_less(hi, lo)) std::swap(lo, hi);
    return sweep_two_valued(in, lo, hi, weights[rows[0]]);
  }

  in.gather_rows();
  // Integral weights with a total below 2^52 make every weight sum exact in
  // any order, so the sweep's quantiles are the evaluation's own.
  const bool exact_weights = integral_weights && w_total < 4503599627370496.0;
  const double nd = static_cast<double>(n);
  const double scale = y_max * w_total * 1.000001;
  // Huber sums carry squares of targets and the spread of the mean.
  const double loss_bound = huber ? (256.0 * nd + 16384.0) * kUnitRoundoff * w_total * (y_max + delta) *
                                        (y_max + delta) * 1.000001
                                  : (256.0 * nd + 16384.0) * kUnitRoundoff * scale;
  const double quantile_margin = exact_weights ? 0.0 : (16.0 * nd + 1024.0) * kUnitRoundoff * w_total * 1.000001;

  // Target ranks of the node's rows: ascending in the total order, then by row.
  std::vector<std::uint64_t> by_target(n);
  std::iota(by_target.begin(), by_target.end(), std::uint64_t{0});
  std::sort(by_target.begin(), by_target.end(), [&](std::uint64_t i, std::uint64_t j) {
    const double yi = targets[rows[i]], yj = targets[rows[j]];
    if (total_less(yi, yj)) return true;
    if (total_less(yj, yi)) return false;
    return rows[i] < rows[j];
  });
  std::vector<double> ranked_y(n);
  std::vector<std::uint64_t> rank_of_index(n);
  for (std::size_t k = 0; k < n; ++k) {
    ranked_y[k] = targets[rows[by_target[k]]];
    rank_of_index[by_target[k]] = k;
  }
  // The rank of each row of `order`, through the node index of its row.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> index_of_row(n);
  for (std::size_t i = 0; i < n; ++i) index_of_row[i] = {rows[i], i};
  std::sort(index_of_row.begin(), index_of_row.end());
  std::vector<std::uint64_t> order_rank(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    auto it = std::lower_bound(index_of_row.begin(), index_of_row.end(), std::pair{order[k], std::uint64_t{0}});
    if (it == index_of_row.end() || it->first != order[k]) return std::nullopt;
    order_rank[k] = rank_of_index[it->second];
  }
  // Ranks of equal targets (-0 and +0 together) share one group.
  std::vector<std::uint64_t> group_first(n), group_end(n);
  for (std::size_t k = 0; k < n; ++k) group_first[k] = (k > 0 && ranked_y[k] == ranked_y[k - 1]) ? group_first[k - 1] : k;
  for (std::size_t k = n; k-- > 0;) group_end[k] = (k + 1 < n && ranked_y[k] == ranked_y[k + 1]) ? group_end[k + 1] : k + 1;

  // The rows of `order` start right; every other node row stays left.
  std::vector<Sums> left_at(n), right_at(n);
  std::uint64_t left_weighted = 0, right_weighted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weights[rows[i]], wy = w * targets[rows[i]];
    const Sums s{w, wy, wy * targets[rows[i]]};
    if (!std::isfinite(d.value(rows[i], a))) {
      left_at[rank_of_index[i]] = s;
      if (w > 0.0) ++left_weighted;
    } else {
      right_at[rank_of_index[i]] = s;
      if (w > 0.0) ++right_weighted;
    }
  }
  RankSums left(left_at), right(right_at);

  auto score = [&](const RankSums& side, std::uint64_t weighted) -> std::optional<ChildScore> {
    // No positive weight: the leaf value is 0 and every term of the loss is 0.
    if (weighted == 0) return huber ? ChildScore{} : ChildScore{0.0, 0.0};
    if (huber) {
      const auto loss = huber_child_loss(side, n, ranked_y, lambda, delta);
      if (!loss) return std::nullopt;
      ChildScore s;
      s.loss = *loss;
      return s;
    }
    const auto q = quantile_child_loss(side, n, ranked_y, alpha, absolute);
    if (!q) return std::nullopt;
    ChildScore s;
    s.loss = q->loss;
    if (exact_weights) {
      if (q->count < n) s.proven_value = q->value;
    } else {
      const double below_group = side.prefix(group_first[q->rank]).w, through_group = side.prefix(group_end[q->rank]).w;
      if (below_group < q->target - quantile_margin && through_group > q->target + quantile_margin)
        s.proven_value = q->value;
    }
    return s;
  };
  // The evaluation's gain of a partition: by one pass when both quantiles are
  // proven, else by the evaluation itself (empty when it has no candidate).
  auto exact_gain = [&](double threshold, const std::optional<double>& lv,
                        const std::optional<double>& rv) -> std::optional<double> {
    if (huber) return huber_in_row_order(in, threshold, lambda, delta).gain;
    if (lv && rv) return gain_in_row_order(in, threshold, *lv, *rv);
    auto e = evaluate_at(in, threshold);
    if (!e) return std::nullopt;
    return e->gain;
  };

  const std::uint64_t msl = c.tree.min_samples_leaf;
  const std::int8_t direction = c.monotone_direction(a);
  std::optional<KeptThreshold> kept;
  Moves moves;
  std::uint64_t position = 0;
  // Huber leaves are shrunken means: running sums in value order settle the
  // monotone test of most thresholds.
  std::optional<ValueOrderSums> means;
  const RoundingScale mean_scale{(nd + 8.0) * kUnitRoundoff * 1.01, y_max, 2.0 * (1.0 + y_max), nd, w_total};
  if (huber && direction != 0) means.emplace(in, 0.0);
  auto move_left = [&](std::size_t k) {
    const std::uint64_t r = order[k];
    const double w = weights[r], wy = w * targets[r];
    const Sums s{w, wy, wy * targets[r]};
    right.add(order_rank[k], Sums{} - s);
    left.add(order_rank[k], s);
    if (w > 0.0) --right_weighted, ++left_weighted;
    moves.note(w, targets[r]);
  };

  for (double threshold : thresholds) {
    // Rows at or below the threshold go left: a prefix of the value order.
    // Descending thresholds would move rows back and let the rank sums drift
    // past their bound; every caller offers ascending ones.
    if (position > 0 && !(in.order_value[position - 1] <= threshold)) return std::nullopt;
    while (position < in.order_value.size() && in.order_value[position] <= threshold) move_left(position++);
    const std::uint64_t left_count = in.missing + position, right_count = n - left_count;
    if (left_count < msl || right_count < msl) continue;
    // The same partition evaluates to the same candidate, which cannot beat itself.
    if (kept && position == kept->position) continue;

    auto l = score(left, left_weighted);
    auto r = score(right, right_weighted);
    std::optional<double> lv = l ? l->proven_value : std::nullopt, rv = r ? r->proven_value : std::nullopt;
    std::optional<double> gain;
    if (direction != 0 && lv && rv) {
      if (!(direction > 0 ? (*lv <= *rv + 1e-12) : (*rv <= *lv + 1e-12))) continue;
    } else if (means && l && r) {
      means->advance_to(position);
      const SideSums& ls = means->left();
      const SideSums& rs = means->right();
      auto admits = settle_monotone(direction, shrunk_mean_of(ls.w, ls.wy, lambda), mean_radius(mean_scale, ls, lambda),
                                    shrunk_mean_of(rs.w, rs.wy, lambda), mean_radius(mean_scale, rs, lambda));
      if (!admits) {
        const RowOrderHuber h = huber_in_row_order(in, threshold, lambda, delta);
        admits = monotone_admits(direction, h.left_value, h.right_value);
        gain = h.gain;
      }
      if (!*admits) continue;
    } else if (direction != 0 || !l || !r) {
      auto e = evaluate_at(in, threshold);
      if (!e) continue;
      gain = e->gain;
    }
    const double approx = gain ? *gain : (parent_loss - l->loss) - r->loss;

    if (!kept) {
      kept = KeptThreshold{threshold, position, approx, lv, rv, gain};
      moves = Moves{};
      continue;
    }
    // The keep-better rule on axis candidates: gain > kept gain + 1e-12.
    const double own = gain ? 0.0 : loss_bound + 8.0 * kUnitRoundoff * (std::fabs(approx) + std::fabs(parent_loss));
    bool settled = false, wins = false;
    if (kept->gain) {
      const double bar = *kept->gain + 1e-12;
      if (approx - own > bar) {
        settled = wins = true;
      } else if (approx + own < bar) {
        settled = true;
      }
    } else {
      const double theirs = loss_bound + 8.0 * kUnitRoundoff * (std::fabs(kept->score) + std::fabs(parent_loss));
      const double lo = kept->score - theirs + 1e-12, hi = kept->score + theirs + 1e-12;
      const double slack = 4.0 * kUnitRoundoff * (std::fabs(kept->score) + theirs + 1e-12);
      if (approx - own > hi + slack) {
        settled = wins = true;
      } else if (approx + own < lo - slack) {
        settled = true;
      }
    }
    if (!settled) {
      // Moving only rows of weight 0, or rows whose target is the proven
      // quantile of both children before and after, changes no term of either
      // loss: the evaluation gives the kept gain bit for bit.
      const double y = moves.target;
      auto at = [&](const std::optional<double>& v) { return v && *v == y; };
      if (moves.weighted == 0 ||
          (moves.same_target && at(lv) && at(rv) && at(kept->left_value) && at(kept->right_value)))
        settled = true;
    }
    if (!settled) {
      if (!gain) {
        gain = exact_gain(threshold, lv, rv);
        if (!gain) continue;
      }
      if (!kept->gain) {
        kept->gain = exact_gain(kept->threshold, kept->left_value, kept->right_value);
        if (!kept->gain) return std::nullopt;
      }
      wins = beats(*gain, *kept->gain);
    }
    if (wins) {
      kept = KeptThreshold{threshold, position, gain ? *gain : approx, lv, rv, gain};
      moves = Moves{};
    }
  }
  if (!kept) return std::optional<SplitCandidate>{};
  if (!kept->gain) kept->gain = exact_gain(kept->threshold, kept->left_value, kept->right_value);
  if (!kept->gain) return std::nullopt;
  return std::optional<SplitCandidate>{candidate_of(in, kept->threshold, *kept->gain)};
}

}  // namespace venlora::core
