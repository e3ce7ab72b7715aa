#pragma once
// The coordinates the feature builders take: planar (x = east, y = north) and
// geographic (degrees).
#include <cmath>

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

// The Euclidean distance as dy * dy + dx * dx, in that order: the buffered
// split's filter compares exactly this value.
inline double planar_distance(PlanarPoint a, PlanarPoint b) {
  const double dy = a.y - b.y, dx = a.x - b.x;
  return std::sqrt(dy * dy + dx * dx);
}

}  // namespace venlora::geo_core
