#pragma once
// The coordinates the feature builders take: planar (x = east, y = north) and
// geographic (degrees).
#include <cmath>

#include "support/squares.hpp"

namespace venlora::geo_core {

struct PlanarPoint {
  double x = 0.0;
  double y = 0.0;
};

struct LatLng {
  double latitude = 0.0;
  double longitude = 0.0;
};

inline bool finite_coordinates(PlanarPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool finite_coordinates(LatLng p) { return std::isfinite(p.latitude) && std::isfinite(p.longitude); }

// The Euclidean distance: sqrt(dy * dy + dx * dx) where the squares stay in
// double's range (the buffered split's filter compares exactly this value),
// scaled by a power of two where they would not, so that distances at any
// unit are the unit-scale ones times the unit.
inline double planar_distance(PlanarPoint a, PlanarPoint b) { return support::planar_length(a.x - b.x, a.y - b.y); }

}  // namespace venlora::geo_core
