#pragma once
// The point and zone features of a weighted overlay, read from the elements
// of a feature collection's "features" array. Messages quote the feature's
// id as a JSON string.
#include <string>
#include <utility>
#include <vector>

#include "geo_core/error.hpp"
#include "support/json/value.hpp"

namespace venlora::geo_core {

struct OverlayPoint {
  std::string id;
  double x = 0.0;
  double y = 0.0;
  // The feature's "properties" when it is an object, else empty.
  json::Value properties = json::Value::object();
};

struct BoundingBox {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

struct OverlayZone {
  std::string id;
  // The outer ring in input order; a closing vertex is kept like any other.
  std::vector<std::pair<double, double>> ring;
  BoundingBox box;
  double priority = 1.0;
};

// The box of the vertices: "polygon ring must not be empty" without any.
// Minima start at +inf and maxima at -inf; a NaN never replaces a number.
GeoResult<BoundingBox> ring_bounding_box(const std::vector<std::pair<double, double>>& ring);

// One vertex [x, y, ...] of a zone's outer ring.
GeoResult<std::pair<double, double>> read_ring_coordinate(const json::Value& position, const std::string& quoted_id);

GeoResult<OverlayPoint> read_point_feature(const json::Value& feature);
GeoResult<OverlayZone> read_zone_feature(const json::Value& feature);

// The text between double quotes, escaped as in JSON.
std::string quoted(std::string_view text);

}  // namespace venlora::geo_core
