#pragma once
// The great-circle distance of the spatial data model.

namespace venlora::geo_core {

// Metres between two points (degrees) on a sphere of diameter 12,742 km, by
// the haversine formula in a fixed operation order. sqrt(a) is clamped to 1,
// so antipodes give pi * 6,371,000 m where rounding pushes a past 1; a
// non-finite input still gives a non-finite result.
double haversine_distance_m(double lat1, double lon1, double lat2, double lon2);

}  // namespace venlora::geo_core
