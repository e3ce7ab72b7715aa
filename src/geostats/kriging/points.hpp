#pragma once
// The point records of kriging and the input checks of observations. An
// observation's index in its sequence is its identity in every result.
#include <span>

#include "geostats/kriging/error.hpp"

namespace venlora::geostats::kriging {

struct KrigingObservation {
  double x = 0.0;
  double y = 0.0;
  double value = 0.0;
  friend bool operator==(const KrigingObservation&, const KrigingObservation&) = default;
};

struct KrigingTarget {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const KrigingTarget&, const KrigingTarget&) = default;
};

// Not empty; then per observation in order the coordinates, then the value.
CoreResult<void> validate_kriging_observations(std::span<const KrigingObservation> observations);

}  // namespace venlora::geostats::kriging
