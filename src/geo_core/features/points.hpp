#pragma once
// The coordinates the feature builders take: planar (x = east, y = north) and
// geographic (degrees).
namespace venlora::geo_core {

struct PlanarPoint {
  double x = 0.0;
  double y = 0.0;
};

struct LatLng {
  double latitude = 0.0;
  double longitude = 0.0;
};

}  // namespace venlora::geo_core
