#include "core/tree/sweeps/squared_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace venlora::core {

namespace {

struct ExactSplit {
  double gain = 0.0;
  double left_value = 0.0, right_value = 0.0;
};

// The evaluation's numbers for one threshold, with its arithmetic: each child's
// weight and weight·target sums in row order give its shrunken mean (the
// monotone test) and its plain mean, and its squared deviations from the plain
// mean are summed in row order.
ExactSplit exact_squared(const SweepInputs& in, double threshold, double lambda) {
  double lw = 0.0, lwy = 0.0, rw = 0.0, rwy = 0.0;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const double w = in.row_weight[i], y = in.row_target[i];
    if (in.goes_left(i, threshold)) {
      lw += w;
      lwy += w * y;
    } else {
      rw += w;
      rwy += w * y;
    }
  }
  // A child without rows or without weight has loss 0.
  const double lm = lw > 0.0 ? lwy / lw : 0.0, rm = rw > 0.0 ? rwy / rw : 0.0;
  double left = 0.0, right = 0.0;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const double w = in.row_weight[i];
    if (in.goes_left(i, threshold)) {
      const double d = in.row_target[i] - lm;
      left += d * d * w;
    } else {
      const double d = in.row_target[i] - rm;
      right += d * d * w;
    }
  }
  if (!(lw > 0.0)) left = 0.0;
  if (!(rw > 0.0)) right = 0.0;
  return ExactSplit{in.parent_loss - left - right, shrunk_mean_of(lw, lwy, lambda), shrunk_mean_of(rw, rwy, lambda)};
}

double approximate_sse(const SideSums& s) { return s.w > 0.0 ? s.wzz - (s.wz * s.wz) / s.w : 0.0; }

// The evaluation's loss of a child is within g·(SSE + W·e²) + W·e² of the
// exact SSE, e being its mean's error (<= 3g·sum|wy|/W, so W·e² <= 9g²·sum wy²);
// the shifted sums here give Q - S²/W within 7g·Q of it (Q = sum w·z² >= SSE,
// S² <= W·Q). Underflowing products add subnormal units scaled by at most
// magnitude²/W.
struct SseBound {
  double per_square = 0.0, fixed = 0.0, underflow = 0.0;

  explicit SseBound(const RoundingScale& k)
      : per_square(16.0 * k.g),
        fixed(16.0 * k.g * k.g * k.w_total * k.y_max * k.y_max),
        underflow(64.0 * (k.rows + 4.0) * kUnderflowUnit * k.magnitude * k.magnitude) {}

  double radius(const SideSums& s) const {
    if (!(s.w > 0.0)) return 0.0;  // both give exactly 0
    // 1 + 2/w <= 3 from w >= 1 on, which spares the division on most nodes.
    return per_square * std::fabs(s.wzz) + fixed + underflow * (s.w >= 1.0 ? 3.0 : 1.0 + 2.0 / s.w);
  }
};

struct KeptSquared {
  double threshold = 0.0;
  std::size_t position = 0;
  double gain = 0.0;
  double radius = 0.0;  // 0 once the gain is the evaluation's own
};

}  // namespace

std::optional<std::optional<SplitCandidate>> sweep_squared_thresholds(SweepInputs& in, double lambda) {
  const std::size_t n = in.rows.size();
  double y_max = 0.0, w_total = 0.0, wy_total = 0.0;
  for (std::uint64_t r : in.rows) {
    const double y = in.targets[r], w = in.weights[r];
    y_max = std::max(y_max, std::fabs(y));
    w_total += w;
    wy_total += w * y;
  }
  // Keeps every sum, square and bound below far from overflow.
  if (!(w_total <= 0x1p400) || !(y_max <= 0x1p200) || !(lambda >= 0.0 && lambda <= 0x1p400) || n > (1ULL << 40))
    return std::nullopt;
  const double shift = w_total > 0.0 ? wy_total / w_total : 0.0;
  const double nd = static_cast<double>(n);
  const RoundingScale k{(nd + 8.0) * kUnitRoundoff * 1.01, y_max, 2.0 * (1.0 + y_max + std::fabs(shift)), nd,
                        w_total};
  in.gather_rows();
  ValueOrderSums sums(in, shift);
  const SseBound sse_bound(k);
  // Rows of positive weight among the first k of the value order.
  std::vector<std::uint64_t> weighted_before(in.order.size() + 1, 0);
  for (std::size_t p = 0; p < in.order.size(); ++p)
    weighted_before[p + 1] = weighted_before[p] + (in.weights[in.order[p]] > 0.0 ? 1 : 0);

  const std::uint64_t msl = in.c.tree.min_samples_leaf;
  const std::int8_t direction = in.c.monotone_direction(in.feature);
  std::optional<KeptSquared> kept;
  std::size_t position = 0;
  for (double threshold : in.thresholds) {
    // Rows at or below the threshold go left: a prefix of the value order.
    if (position > 0 && !(in.order_value[position - 1] <= threshold)) return std::nullopt;
    while (position < in.order_value.size() && in.order_value[position] <= threshold) ++position;
    const std::uint64_t left_count = in.missing + position, right_count = n - left_count;
    if (left_count < msl || right_count < msl) continue;
    // Moving only rows of weight 0 adds zeros to every sum of the evaluation:
    // it gives the kept partition's numbers bit for bit, which cannot beat them.
    if (kept && weighted_before[position] == weighted_before[kept->position]) continue;
    sums.advance_to(position);
    const SideSums& left = sums.left();
    const SideSums& right = sums.right();

    std::optional<ExactSplit> exact;
    if (direction != 0) {
      auto admits = settle_monotone(direction, shrunk_mean_of(left.w, left.wy, lambda), mean_radius(k, left, lambda),
                                    shrunk_mean_of(right.w, right.wy, lambda), mean_radius(k, right, lambda));
      if (!admits) {
        exact = exact_squared(in, threshold, lambda);
        admits = monotone_admits(direction, exact->left_value, exact->right_value);
      }
      if (!*admits) continue;
    }
    double gain = 0.0, radius = 0.0;
    if (exact) {
      gain = exact->gain;
    } else {
      const double l = approximate_sse(left), r = approximate_sse(right);
      const double lr = sse_bound.radius(left), rr = sse_bound.radius(right);
      gain = in.parent_loss - l - r;
      radius = lr + rr + 4.0 * kUnitRoundoff * (std::fabs(in.parent_loss) + std::fabs(l) + std::fabs(r) + lr + rr);
    }
    if (!kept) {
      kept = KeptSquared{threshold, position, gain, radius};
      continue;
    }
    auto wins = settle_beats(gain, radius, kept->gain, kept->radius);
    if (!wins) {
      if (!exact) {
        gain = exact_squared(in, threshold, lambda).gain;
        radius = 0.0;
      }
      if (kept->radius != 0.0) {
        kept->gain = exact_squared(in, kept->threshold, lambda).gain;
        kept->radius = 0.0;
      }
      wins = beats(gain, kept->gain);
    }
    if (*wins) kept = KeptSquared{threshold, position, gain, radius};
  }
  if (!kept) return std::optional<SplitCandidate>{};
  if (kept->radius != 0.0) kept->gain = exact_squared(in, kept->threshold, lambda).gain;
  return std::optional<SplitCandidate>{candidate_of(in, kept->threshold, kept->gain)};
}

}  // namespace venlora::core
