/*
 * Splits a total in proportion to a basis, either as plain shares or as an adjustment of existing
 * values toward a target. The two functions do not call each other. Both reject empty or
 * non-finite input and a zero basis sum before they divide.
 */
#include "forecasting/gating/reconciliation.hpp"

#include <cmath>

namespace venlora::forecasting::gating {

CoreResult<std::vector<double>> allocation_proportions(std::span<const double> basis) {
  if (basis.empty()) return invalid_input("reconciliation proportions require at least one value");
  for (double v : basis)
    if (!std::isfinite(v) || v < 0.0)
      return invalid_input("top-down and middle-out allocation bases must be finite and nonnegative");
  double s = -0.0;
  for (double v : basis) s += v;
  // Finite values can still overflow to infinity when added, so the sum needs its own check.
  if (!std::isfinite(s) || !(s > 0.0))
    return invalid_input("top-down and middle-out allocation bases must have a positive finite sum");
  std::vector<double> out(basis.size());
  for (std::size_t i = 0; i < basis.size(); ++i) out[i] = basis[i] / s;
  return out;
}

CoreResult<std::vector<double>> proportional_total_reconciliation(std::span<const double> y, double target_total,
                                                                  double gamma) {
  if (y.empty()) return invalid_input("proportional reconciliation requires at least one base value");
  if (!std::isfinite(target_total)) return invalid_input("proportional reconciliation target total must be finite");
  if (!std::isfinite(gamma) || gamma < 0.0 || gamma > 1.0)
    return invalid_input("proportional reconciliation gamma must be finite and between 0 and 1");
  for (double v : y)
    if (!std::isfinite(v)) return invalid_input("proportional reconciliation base values must be finite");
  // A non-negative total is spread over the positive values only.
  const bool clip = target_total >= 0.0;
  // With values {3, -1}, target 4 and gamma 0.5, the basis is 3 and the scale 4/3, giving {3.5,
  // -0.5}. Their sum 3 lies halfway between the old total 2 and the target 4.
  double c = -0.0;
  for (double v : y) c += clip ? (v > 0.0 ? v : 0.0) : v;
  // For a negative target the signed values form the basis, so {2, -2} cancels to zero and is
  // rejected.
  if (std::fabs(c) <= 1e-12)
    return invalid_input(
        "proportional reconciliation cannot allocate a target total when the allocation basis sums to zero");
  const double scale = target_total / c;
  const double keep = 1.0 - gamma;
  std::vector<double> out(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double a = clip ? (y[i] > 0.0 ? y[i] : 0.0) : y[i];
    out[i] = a * scale * gamma + y[i] * keep;
  }
  return out;
}

}  // namespace venlora::forecasting::gating
