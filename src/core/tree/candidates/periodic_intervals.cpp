#include "core/tree/candidates/periodic_intervals.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/tree/candidates/periodic_sparse.hpp"
#include "support/cancel.hpp"

namespace venlora::core {

namespace {

constexpr double kIntervalRoundoff = std::numeric_limits<double>::epsilon() * 0.5;
constexpr double kInfiniteRadius = std::numeric_limits<double>::infinity();

Split interval_split(double period, double start, double end) {
  return Split{PeriodicIntervalSplit{0, period, start, end, true}};
}

// The arc the keep-better rule compares, worked out the same way.
double interval_arc(double start, double end, double period) {
  double a = std::fmod(end - start, period);
  if (a < 0.0) a += std::fabs(period);
  return a;
}

// The best interval so far. A gain with a radius above 0 is known only within
// it: its interval wraps past the end of the cycle, and its left sums came as
// two running sums added, not as the groups added one by one.
struct KeptInterval {
  std::size_t start = 0, end = 0;  // boundary positions
  double gain = 0.0, radius = 0.0;
  std::size_t below = 0, from = 0;  // a wrapping interval holds the groups [0, below) and [from, k)
  BinStats left;
};

}  // namespace

// Every interval holds either a run of groups [from, below) or, wrapping, the
// groups [0, below) and [from, k). For each start the running sums from its
// first group give every run's sums exactly as adding its groups in order does;
// a wrapping interval is a prefix sum plus the running sum to the last group,
// which differs from the groups added in order only by rounding. Such a gain
// carries a proven radius; a comparison the radius leaves open is decided on
// the sums added in order (k additions), so the choice and its gain are those
// of summing every interval afresh.
std::optional<PeriodicChoice> choose_periodic_interval(std::span<const PeriodicGroup> groups,
                                                       std::span<const double> bounds, double period,
                                                       const BinStats& totals, double parent, std::uint64_t min_leaf) {
  const std::size_t k = groups.size(), n_bounds = bounds.size();
  // Where each boundary stands among the groups: the first group at or above
  // it (as a start) and the groups at or below it (as an end).
  std::vector<double> phase(n_bounds);
  std::vector<std::size_t> first_from(n_bounds), count_to(n_bounds);
  for (std::size_t b = 0; b < n_bounds; ++b) {
    const double x = reduce_into_cycle(bounds[b], period);
    phase[b] = x;
    first_from[b] = static_cast<std::size_t>(
        std::partition_point(groups.begin(), groups.end(), [x](const PeriodicGroup& g) { return g.value < x; }) -
        groups.begin());
    count_to[b] = static_cast<std::size_t>(
        std::partition_point(groups.begin(), groups.end(), [x](const PeriodicGroup& g) { return g.value <= x; }) -
        groups.begin());
  }
  std::vector<BinStats> prefix(k + 1), run(k + 1);
  for (std::size_t j = 0; j < k; ++j) prefix[j + 1] = prefix[j] + groups[j].stats;

  // Both sums of a wrapping interval's left side add the same k group sums in
  // two orders: each within gamma_(k+1) of the exact sum, scaled by the sums of
  // the groups' magnitudes; the right side, the totals less the left, adds
  // one rounding of each. Through SSE = S2 - S1^2/W (|S1/W| at most the largest
  // group mean, the weights not negative) and the two subtractions of the
  // gain, the two gains lie within the radius below of each other. A side of
  // weight near its bound is left to the sums added in order.
  double weight_scale = 0.0, first_scale = 0.0, second_scale = 0.0, mean_bound = 0.0;
  bool bounded = true;
  for (const PeriodicGroup& g : groups) {
    const BinStats& s = g.stats;
    if (!(s.sum_w >= 0.0)) bounded = false;
    weight_scale += std::fabs(s.sum_w);
    first_scale += std::fabs(s.sum_wy);
    second_scale += std::fabs(s.sum_wy2);
    if (s.sum_w > 0.0) mean_bound = std::max(mean_bound, std::fabs(s.sum_wy / s.sum_w));
  }
  mean_bound *= 1.0 + 1e-6;
  const double gamma = (static_cast<double>(k) + 4.0) * kIntervalRoundoff * 1.01;
  const double spread = second_scale + 2.0 * mean_bound * first_scale + mean_bound * mean_bound * weight_scale;
  const double base_radius = 16.0 * gamma * spread + 16.0 * kIntervalRoundoff * (std::fabs(parent) + second_scale);
  const double weight_floor = 64.0 * gamma * weight_scale;
  if (!std::isfinite(base_radius) || !std::isfinite(weight_floor)) bounded = false;
  // Underflowing products lose at most a subnormal unit each, scaled by 1/W
  // (W above the floor).
  const double underflow = 64.0 * std::numeric_limits<double>::denorm_min() * (1.0 + 1.0 / weight_floor) *
                           (1.0 + mean_bound) * (1.0 + mean_bound);
  const double fixed_radius = base_radius + underflow;
  if (!std::isfinite(fixed_radius)) bounded = false;
  auto radius_of = [&](const BinStats& left, const BinStats& right, double gain) {
    if (!bounded || !(std::min(left.sum_w, right.sum_w) > weight_floor)) return kInfiniteRadius;
    return fixed_radius + 16.0 * kIntervalRoundoff * std::fabs(gain);
  };
  auto wrapped_left = [&](std::size_t below, std::size_t from) {
    BinStats s;
    for (std::size_t j = 0; j < below; ++j) s += groups[j].stats;
    for (std::size_t j = from; j < k; ++j) s += groups[j].stats;
    return s;
  };
  // A node whose gains are all near one another (targets far from 0 beside
  // their spread, or all alike) leaves many comparisons open. Their sums cost
  // up to 16 times the pairs' own work (k up to 16: every interval's); past
  // that a wrapping gain counts as it stands, the same for every thread count.
  const std::size_t kk = std::max<std::size_t>(k, 1);
  std::size_t settle_budget = 4 * kk * kk * std::min<std::size_t>(kk, 16);
  auto settle = [&](double& gain, double& radius, BinStats& left, std::size_t below, std::size_t from) {
    if (radius == 0.0) return;
    radius = 0.0;
    const std::size_t cost = below + (k - from);
    if (settle_budget < cost) return;
    settle_budget -= cost;
    left = wrapped_left(below, from);
    gain = parent - sse(left) - sse(totals - left);
  };

  // The left sums of the groups from `from` to a boundary with `below` groups
  // at or under it: the run when the end lies at or past the start, else the
  // wrapping pair of runs (`wrapped`: only known within a radius).
  auto left_of = [&](bool ahead, std::size_t below, std::size_t from, bool& wrapped) {
    wrapped = false;
    if (ahead) return run[below];  // the run [from, below), empty when below == from
    if (below == 0) return run[k];
    if (from == k) return prefix[below];
    if (below == from) return prefix[k];
    wrapped = true;
    return prefix[below] + run[k];
  };
  // One start's scores by end group count, for ends at or past it and for
  // ends before it: a value and the midpoint after it hold the same groups.
  struct EndScore {
    std::size_t stamp = 0;
    bool admissible = false;
    double gain = 0.0, radius = 0.0;
  };
  std::vector<EndScore> ahead_scores(k + 1), behind_scores(k + 1);

  std::optional<KeptInterval> kept;
  double reject_below = -kInfiniteRadius;  // exact gains below it cannot win
  auto refresh_reject = [&] {
    reject_below = kept->gain - 1e-12 - kept->radius -
                   16.0 * kIntervalRoundoff * (std::fabs(kept->gain) + kept->radius + 1e-12);
    if (std::isnan(reject_below)) reject_below = -kInfiniteRadius;
  };
  for (std::size_t i = 0; i < n_bounds; ++i) {
    // One check per start: a start costs O(k), well under a millisecond.
    if (cancel::requested()) return std::nullopt;
    const std::size_t from = first_from[i];
    const double s = phase[i];
    run[from] = BinStats{};
    for (std::size_t j = from; j < k; ++j) run[j + 1] = run[j] + groups[j].stats;
    for (std::size_t j = 0; j < n_bounds; ++j) {
      if (std::fabs(bounds[i] - bounds[j]) < 1e-12) continue;
      const std::size_t below = count_to[j];
      const bool ahead = s <= phase[j];
      EndScore& score = (ahead ? ahead_scores : behind_scores)[below];
      // Locals first: reading back the two stores as one would stall.
      double gain = score.gain, radius = score.radius;
      if (score.stamp != i + 1) {
        bool wrapped = false;
        const BinStats left = left_of(ahead, below, from, wrapped);
        const bool admissible = left.count >= min_leaf && totals.count - left.count >= min_leaf;
        if (admissible) {
          const BinStats right = totals - left;
          gain = parent - sse(left) - sse(right);
          radius = wrapped ? radius_of(left, right, gain) : 0.0;
        }
        score = EndScore{i + 1, admissible, gain, radius};
        if (!admissible) continue;
      } else if (!score.admissible) {
        continue;
      }
      if (kept && radius == 0.0 && gain < reject_below) continue;
      if (!kept) {
        bool wrapped = false;
        kept = KeptInterval{i, j, gain, radius, below, from, left_of(ahead, below, from, wrapped)};
        refresh_reject();
        continue;
      }
      // The rule needs gain >= kept - 1e-12 at the least (a shorter arc); the
      // slack covers the radii and the rounding of the bars.
      const double slack = radius + kept->radius + 4.0 * kIntervalRoundoff *
                                                       (std::fabs(gain) + radius + std::fabs(kept->gain) +
                                                        kept->radius + 1e-12);
      if (gain - (kept->gain - 1e-12) < -slack) continue;
      const Split offered = interval_split(period, bounds[i], bounds[j]);
      const Split best = interval_split(period, bounds[kept->start], bounds[kept->end]);
      bool wrapped = false;
      BinStats left = left_of(ahead, below, from, wrapped);
      bool wins = false;
      if (radius == 0.0 && kept->radius == 0.0) {
        wins = candidate_beats(offered, gain, best, kept->gain);
      } else {
        const bool shorter = interval_arc(bounds[i], bounds[j], period) <
                             interval_arc(bounds[kept->start], bounds[kept->end], period) - 1e-12;
        const double margin = gain - (shorter ? kept->gain - 1e-12 : kept->gain + 1e-12);
        if (margin > slack) {
          wins = true;
        } else if (!(margin < -slack)) {
          settle(gain, radius, left, below, from);
          score.gain = gain;
          score.radius = radius;
          settle(kept->gain, kept->radius, kept->left, kept->below, kept->from);
          wins = candidate_beats(offered, gain, best, kept->gain);
        }
      }
      if (wins) kept = KeptInterval{i, j, gain, radius, below, from, left};
      refresh_reject();
    }
  }
  if (!kept) return std::nullopt;
  if (kept->radius > 0.0) {
    kept->left = wrapped_left(kept->below, kept->from);
    kept->gain = parent - sse(kept->left) - sse(totals - kept->left);
  }
  return PeriodicChoice{bounds[kept->start], bounds[kept->end], kept->gain, kept->left};
}

}  // namespace venlora::core
