#pragma once
// Points on the unit sphere and great-circle kilometres from squared chords.
#include <algorithm>
#include <array>
#include <cmath>

namespace venlora::geo_causal {

// Twice the mean Earth radius of 6371.0088 km.
inline constexpr double kEarthDiameterKm = 12742.0176;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;

inline std::array<double, 3> unit_sphere_vector(double latitude, double longitude) {
  const double phi = latitude * kRadiansPerDegree;
  const double lambda = longitude * kRadiansPerDegree;
  return {std::cos(lambda) * std::cos(phi), std::sin(lambda) * std::cos(phi), std::sin(phi)};
}

// A chord c of the unit sphere spans the central angle 2 asin(c / 2).
inline double great_circle_km(double squared_chord) {
  const double d = std::max(squared_chord, 0.0);
  const double h = std::min(0.5 * std::sqrt(d), 1.0);
  return kEarthDiameterKm * std::asin(h);
}

}  // namespace venlora::geo_causal
