/*
 * Stops at the first bad observation and names its position, so later kriging steps can count on
 * at least one site and on finite coordinates and values.
 */
#include "geostats/kriging/points.hpp"

#include <cmath>

#include <fmt/format.h>

namespace venlora::geostats::kriging {

CoreResult<void> validate_kriging_observations(std::span<const KrigingObservation> observations) {
  if (observations.empty()) return invalid_input("kriging observations must not be empty");
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const auto& o = observations[i];
    if (!std::isfinite(o.x) || !std::isfinite(o.y))
      return invalid_input(fmt::format("kriging observation {} coordinates must be finite", i));
    // NaN and both infinities fail here.
    if (!std::isfinite(o.value)) return invalid_input(fmt::format("kriging observation {} value must be finite", i));
  }
  return {};
}

}  // namespace venlora::geostats::kriging
