#pragma once
// How far rounding can move a kriging solution: the 1-norm condition of the
// system taken to a unit sill (semivariances over sill + nugget, each drift
// column over its largest magnitude, so the constant border is 1), estimated
// from the factorization. The pivot test alone passes near-twin sites of a
// smooth variogram whose solution is then rounding.
#include <vector>

#include "geostats/kriging/lu.hpp"

namespace venlora::geostats::kriging {

struct KrigingUnitScaling {
  // The unit system is diag(left) * A * diag(right).
  std::vector<double> left, right;
  double norm1 = 0.0;  // of the unit system
};

// From the assembled (n + terms)-square system, before it is factorized.
KrigingUnitScaling kriging_unit_scaling(const std::vector<std::vector<double>>& system, std::size_t observations,
                                        double sill_scale);

// False where the estimated condition of the unit system exceeds 2^48, at
// which rounding can move a prediction by a few per cent, or where the
// estimate's own solves leave the double range.
bool kriging_condition_acceptable(const LuFactorization& lu, const KrigingUnitScaling& scaling);

}  // namespace venlora::geostats::kriging
