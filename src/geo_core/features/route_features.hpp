#pragma once
// Route and bearing features of (origin, destination) pairs: the midpoint,
// length and clockwise-from-north unit vector of a planar route, and the
// initial great-circle bearing of a geographic one as a unit vector
// (east, north). A pair without a direction (zero or overflowing length) has
// no features.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/features/points.hpp"

namespace venlora::geo_core {

// From this many pairs on, an accelerated selection computes the planar rows
// in float32 on the device.
inline constexpr std::uint64_t kAcceleratedRoutePairs = 1024;

struct RouteFeatures {
  double midpoint_x = 0.0;
  double midpoint_y = 0.0;
  double length = 0.0;
  double unit_x = 0.0;
  double unit_y = 0.0;
};

struct UnitVector {
  double east = 0.0;
  double north = 0.0;
};

std::optional<RouteFeatures> route_feature_vector(PlanarPoint origin, PlanarPoint destination);
std::optional<UnitVector> clockwise_bearing_unit_vector(PlanarPoint origin, PlanarPoint destination);
std::optional<UnitVector> initial_bearing_unit_vector_latlng(LatLng origin, LatLng destination);

// Checks, in order: equal lengths ("origins and destinations must have the
// same number of rows"), finite coordinates ("origins and destinations must be
// finite"), the backend for the dense operation. Entry i belongs to pair i.
GeoResult<std::vector<std::optional<RouteFeatures>>> route_feature_rows(std::span<const PlanarPoint> origins,
                                                                        std::span<const PlanarPoint> destinations,
                                                                        std::string_view backend);
GeoResult<std::vector<std::optional<UnitVector>>> clockwise_bearing_unit_vector_rows(
    std::span<const PlanarPoint> origins, std::span<const PlanarPoint> destinations, std::string_view backend);
// The same checks; the backend is resolved for vector_dispatch but the work
// always runs on the CPU.
GeoResult<std::vector<std::optional<UnitVector>>> initial_bearing_unit_vector_rows_latlng(
    std::span<const LatLng> origins, std::span<const LatLng> destinations, std::string_view backend);

}  // namespace venlora::geo_core
