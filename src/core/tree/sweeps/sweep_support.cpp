#include "core/tree/sweeps/sweep_support.hpp"

namespace venlora::core {

ValueOrderSums::ValueOrderSums(const SweepInputs& in, double shift)
    : in_(in), shift_(shift), suffix_(in.order.size() + 1) {
  // Without missing values no node row stays left at every threshold.
  if (in.missing > 0)
    for (std::size_t i = 0; i < in.rows.size(); ++i)
      if (!std::isfinite(in.d.value(in.rows[i], in.feature)))
        left_.add(in.weights[in.rows[i]], in.targets[in.rows[i]], shift);
  for (std::size_t k = in.order.size(); k-- > 0;) {
    suffix_[k] = suffix_[k + 1];
    suffix_[k].add(in.weights[in.order[k]], in.targets[in.order[k]], shift);
  }
}

void ValueOrderSums::advance_to(std::size_t position) {
  for (; position_ < position; ++position_) left_.add(in_.weights[in_.order[position_]], in_.targets[in_.order[position_]], shift_);
}

// Both computations add the same products a = w·y and weights w, each in its
// own order. A recursive sum of m terms lies within gamma_(m-1)·sum|term| of the
// exact sum, so S and W of either are within g·A and g·W of the exact sums
// (A = sum |a| <= (1 + u)·W·y_max), and D = lambda + W within 2g·D. Then each
// quotient lies within 4g·A/((1 - 2g)·D) <= 4.1·g·y_max of S/D (W <= D), and the
// two within twice that. Underflowing products and the quotient add at most
// one subnormal unit each, scaled by at most magnitude/D.
double mean_radius(const RoundingScale& k, const SideSums& s, double lambda) {
  if (!(s.w > 0.0)) return 0.0;  // both give exactly 0
  const double d = lambda + s.w;
  return 10.0 * k.g * k.y_max + 64.0 * (k.rows + 4.0) * kUnderflowUnit * k.magnitude * (1.0 + 2.0 / d);
}

std::optional<bool> settle_monotone(std::int8_t direction, double l, double l_radius, double r, double r_radius) {
  // The test is lo <= fl(hi + 1e-12); the slack covers that rounding and the
  // rounding of the difference formed here.
  const double lo = direction > 0 ? l : r, hi = direction > 0 ? r : l;
  const double lo_radius = direction > 0 ? l_radius : r_radius, hi_radius = direction > 0 ? r_radius : l_radius;
  const double margin = (lo - hi) - 1e-12;
  const double slack = lo_radius + hi_radius +
                       4.0 * kUnitRoundoff * (std::fabs(lo) + std::fabs(hi) + lo_radius + hi_radius + 1e-12);
  if (margin < -slack) return true;
  if (margin > slack) return false;
  return std::nullopt;
}

}  // namespace venlora::core
