#pragma once
// How far rounding can move a kriging solution: the 1-norm condition of the
// system taken to a unit sill (semivariances over sill + nugget, each drift
// column over its largest magnitude, so the constant border is 1), estimated
// from the factorization. The pivot test alone passes near-twin sites of a
// smooth variogram whose solution is then rounding.
//
// A linear drift's raw columns [1, x, y] are near copies of one another where
// the coordinates are large against the sites' spread, so their condition
// grows with the distance to the origin though no weight depends on it. Where
// the coordinates' level costs precision against their spread, the system is
// judged and solved with the drift about its own mean coordinates from the
// start: the same weights in exact arithmetic, and a condition that does not
// depend on where the origin lies. Even when the raw columns pass there, their
// elimination carries the level's rounding into the weights of near-duplicate
// sites. Elsewhere the raw basis is kept, and a system whose raw columns fail
// is judged, and solved, again in the centred one. A survey is judged on all
// its sites; a neighbourhood or a held-out system is judged on its own sites
// too, so a far cluster inside a survey about the origin is centred.
#include <optional>
#include <span>
#include <vector>

#include "geostats/kriging/lu.hpp"
#include "geostats/kriging/points.hpp"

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

// The factorization of the system when it exists and its condition passes.
std::optional<LuFactorization> factorize_kriging_system(std::vector<std::vector<double>> system,
                                                        std::size_t observations, double sill_scale);

// Whether a linear drift over these observations (in system order) is judged
// and solved centred from the start: the x or the y coordinates' mean costs
// precision, as a level of differences, against their own spread. Judged on a
// whole survey, for every system of the call.
bool kriging_drift_level_costs_precision(std::span<const KrigingObservation> observations);

// Whether one neighbour-limited or leave-one-out system is judged and solved
// centred from the start on its own sites, whatever its survey gave: the x or
// the y coordinates' mean lies beyond 2^16 times their own spread. A cluster
// far out inside a survey about the origin is such a system; no neighbourhood
// of a plot about the origin comes near it.
bool kriging_system_far_from_origin(std::span<const KrigingObservation> observations);

// The linear drift [1, (x - mean x) / x scale, (y - mean y) / y scale] of one
// system, each scale the largest magnitude of its centred column (1 where
// that is 0, leaving a column of zeros as singular as the raw one).
struct KrigingDriftCentring {
  double x_mean = 0.0, y_mean = 0.0;
  double x_scale = 1.0, y_scale = 1.0;

  // From the observations of the system, in system order.
  static KrigingDriftCentring of(std::span<const KrigingObservation> observations);
  // Three terms into out.
  void terms(double x, double y, double* out) const;
  // Replaces the x and y drift columns and rows of an assembled system over
  // these observations by the centred ones.
  void centre(std::vector<std::vector<double>>& system, std::span<const KrigingObservation> observations) const;
};

}  // namespace venlora::geostats::kriging
