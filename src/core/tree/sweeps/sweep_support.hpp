#pragma once
// What the threshold sweeps share: a node's rows in value and in row order,
// the candidate the evaluation builds, the keep-better rule on axis gains, and
// running child sums in value order with proven bounds on the child means.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"
#include "core/tree/leaf.hpp"

namespace venlora::core {

inline constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon() * 0.5;
// The smallest subnormal: the most an underflowing product or quotient loses.
inline constexpr double kUnderflowUnit = std::numeric_limits<double>::denorm_min();

// What every threshold needs of a node: its rows in value order and where each
// node row stands in that order.
struct SweepInputs {
  const TreeConfig& c;
  const Dataset& d;
  std::span<const double> targets, weights;
  std::span<const std::uint64_t> rows, order;
  std::uint64_t feature;
  std::span<const double> thresholds;
  double parent_loss;
  bool absolute;
  double alpha;
  std::span<const double> order_value;
  std::uint64_t missing = 0;

  // The node's rows in row order, gathered for the exact passes.
  std::vector<double> row_value, row_target, row_weight;

  void gather_rows() {
    row_value.resize(rows.size());
    row_target.resize(rows.size());
    row_weight.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      row_value[i] = d.value(rows[i], feature);
      row_target[i] = targets[rows[i]];
      row_weight[i] = weights[rows[i]];
    }
  }
  bool goes_left(std::size_t i, double threshold) const {
    const double v = row_value.empty() ? d.value(rows[i], feature) : row_value[i];
    return !std::isfinite(v) || v <= threshold;
  }
};

inline std::optional<SplitCandidate> evaluate_at(const SweepInputs& in, double threshold) {
  return evaluate_split(in.c, Split{AxisSplit{in.feature, threshold, true}}, in.d, in.targets, in.weights, in.rows,
                        in.parent_loss);
}

// The keep-better rule between two axis splits reads only their kinds and gains.
inline bool beats(double gain, double kept_gain) {
  static const Split axis{AxisSplit{0, 0.0, true}};
  return candidate_beats(axis, gain, axis, kept_gain);
}

// The rule on gains known within a radius of the evaluation's own (radius 0:
// the gain itself); empty when the radii leave it open. The rule reads
// gain > kept + 1e-12 in floating point; the slack covers the rounding of that
// bar and of the differences formed here.
inline std::optional<bool> settle_beats(double gain, double radius, double kept, double kept_radius) {
  if (radius == 0.0 && kept_radius == 0.0) return beats(gain, kept);
  const double bar = kept + 1e-12;
  const double slack = radius + kept_radius * (1.0 + 4.0 * kUnitRoundoff) +
                       4.0 * kUnitRoundoff * (std::fabs(gain) + radius + std::fabs(kept) + kept_radius + 1e-12);
  const double margin = gain - bar;
  if (margin > slack) return true;
  if (margin < -slack) return false;
  return std::nullopt;
}

// The candidate the evaluation builds for a hard axis split of known gain.
inline SplitCandidate candidate_of(const SweepInputs& in, double threshold, double gain) {
  SplitCandidate cand;
  for (std::size_t i = 0; i < in.rows.size(); ++i)
    (in.goes_left(i, threshold) ? cand.left_rows : cand.right_rows).push_back(in.rows[i]);
  cand.split = Split{AxisSplit{in.feature, threshold, true}};
  cand.gain = gain;
  return cand;
}

// The leaf value of the squared and Huber losses: the shrunken mean.
inline double shrunk_mean_of(double sum_w, double sum_wy, double lambda) {
  return sum_w > 0.0 ? sum_wy / (lambda + sum_w) : 0.0;
}

// A child's sums: weight, weight·target, and weight times the shifted target
// z = y - shift and its square (the shift keeps the squared error's
// cancellation at the scale of the node's spread).
struct SideSums {
  double w = 0.0, wy = 0.0, wz = 0.0, wzz = 0.0;

  void add(double weight, double y, double shift) {
    const double z = y - shift, wz_term = weight * z;
    w += weight;
    wy += weight * y;
    wz += wz_term;
    wzz += wz_term * z;
  }
};

// Both children's sums at every prefix of the value order, each a plain
// running sum (the left from the rows without a finite value, then the value
// order upwards; the right from the top of the value order downwards), so each
// is one recursive summation of its child's terms.
class ValueOrderSums {
 public:
  ValueOrderSums(const SweepInputs& in, double shift);

  // The left child holds the rows without a finite value and the first
  // `position` rows of the value order; positions only grow.
  void advance_to(std::size_t position);
  const SideSums& left() const { return left_; }
  const SideSums& right() const { return suffix_[position_]; }

 private:
  const SweepInputs& in_;
  double shift_;
  std::size_t position_ = 0;
  SideSums left_;
  std::vector<SideSums> suffix_;
};

// Bounds shared by the sweeps over one node of n rows, |y| <= y_max and
// weights summing to w_total.
struct RoundingScale {
  double g = 0.0;         // >= gamma of a recursive sum of n terms plus a few roundings of each term
  double y_max = 0.0;
  double magnitude = 0.0;  // 2·(1 + y_max + |shift|): bounds every |y| and |y - shift|
  double rows = 0.0;
  double w_total = 0.0;
};

// The most the shrunken mean of a child from `s` can differ from the one the
// evaluation computes from the same rows in row order.
double mean_radius(const RoundingScale& k, const SideSums& s, double lambda);

// Whether a monotone direction admits child means l and r, each known within
// its radius; empty when the radii leave it open.
std::optional<bool> settle_monotone(std::int8_t direction, double l, double l_radius, double r, double r_radius);

// The evaluation's own admissibility test on the exact child means.
inline bool monotone_admits(std::int8_t direction, double l, double r) {
  return direction > 0 ? (l <= r + 1e-12) : (r <= l + 1e-12);
}

}  // namespace venlora::core
