/*
 * Turns one JSON feature into an OverlayPoint or OverlayZone, or into the message of the first
 * check that fails. Both readers start in read_shape, which settles the id, the shape object, its
 * type and its coordinates array; each then checks the numbers its own shape needs. A zone's
 * vertices go one by one through read_ring_coordinate, and the finished ring gives the bounding
 * box that is stored beside it.
 */
#include "geo_core/overlay/overlay_features.hpp"

#include <cmath>

#include "support/json/write.hpp"

namespace venlora::geo_core {

namespace {

constexpr char kShapeMember[] = "venlometry";
// Standard GeoJSON names the shape "geometry"; it is read when the feature
// has no "venlometry".
constexpr char kGeoJsonShapeMember[] = "geometry";

// "<kind> feature <id> <what>"
std::unexpected<GeoCoreError> feature_error(std::string_view kind, const std::string& quoted_id,
                                            std::string_view what) {
  return invalid_input(std::string(kind) + " feature " + quoted_id + " " + std::string(what));
}

// The coordinates pointer borrows from the feature given to read_shape, so a Shape must not
// outlive that feature. After a successful read_shape it is non-null and points at an array, which
// is why the readers call as_array without testing again.
struct Shape {
  std::string quoted_id;
  const json::Value* coordinates = nullptr;
};

// The steps both feature kinds share: the id, the shape object, its type and
// its coordinates array.
GeoResult<Shape> read_shape(const json::Value& feature, std::string_view kind, std::string_view type,
                            std::string_view coordinates_message) {
  // The id comes first because the later messages quote it; a failure here can name only the kind
  // of feature.
  const json::Value* id = feature.find("id");
  if (!id || !id->is_string()) return invalid_input(std::string(kind) + " features must provide an id");
  Shape shape{quoted(id->as_string())};
  const json::Value* geometry = feature.find(kShapeMember);
  // The fallback depends on presence alone: a "venlometry" member with a wrong type or bad
  // coordinates fails below, even when a valid "geometry" stands beside it.
  if (!geometry) geometry = feature.find(kGeoJsonShapeMember);
  if (!geometry) return feature_error(kind, shape.quoted_id, "is missing venlometry");
  const json::Value* t = geometry->find("type");
  if (!t || !t->is_string()) return feature_error(kind, shape.quoted_id, "venlometry is missing type");
  // The comparison is exact and case-sensitive, so a zone given as "MultiPolygon" is rejected
  // rather than split up.
  if (t->as_string() != type)
    return feature_error(kind, shape.quoted_id, "must use " + std::string(type) + " venlometry");
  shape.coordinates = geometry->find("coordinates");
  if (!shape.coordinates || !shape.coordinates->is_array())
    return feature_error(kind, shape.quoted_id, coordinates_message);
  return shape;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

GeoResult<BoundingBox> ring_bounding_box(const std::vector<std::pair<double, double>>& ring) {
  if (ring.empty()) return invalid_input("polygon ring must not be empty");
  // The ring (2, 5), (4, 1) gives min (2, 1) and max (4, 5). If an axis holds nothing but NaN, its
  // minimum stays +inf and its maximum -inf, and a box test against it admits no point.
  BoundingBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& [x, y] : ring) {
    if (x < box.min_x) box.min_x = x;
    if (y < box.min_y) box.min_y = y;
    if (x > box.max_x) box.max_x = x;
    if (y > box.max_y) box.max_y = y;
  }
  return box;
}

GeoResult<std::pair<double, double>> read_ring_coordinate(const json::Value& position, const std::string& quoted_id) {
  if (!position.is_array()) return feature_error("zone", quoted_id, "ring coordinates must be arrays");
  const auto& xy = position.as_array();
  // Values after the second, such as an altitude, are accepted and ignored.
  if (xy.size() < 2) return feature_error("zone", quoted_id, "ring coordinates must have two values");
  if (!xy[0].is_number()) return feature_error("zone", quoted_id, "x coordinate must be numeric");
  if (!xy[1].is_number()) return feature_error("zone", quoted_id, "y coordinate must be numeric");
  return std::pair{xy[0].number_as_f64(), xy[1].number_as_f64()};
}

GeoResult<OverlayPoint> read_point_feature(const json::Value& feature) {
  auto shape = VL_TRY(read_shape(feature, "point", "Point", "is missing coordinates"));
  const auto& xy = shape.coordinates->as_array();
  if (xy.size() < 2) return feature_error("point", shape.quoted_id, "must provide [x, y] coordinates");
  if (!xy[0].is_number()) return feature_error("point", shape.quoted_id, "x coordinate must be numeric");
  if (!xy[1].is_number()) return feature_error("point", shape.quoted_id, "y coordinate must be numeric");
  OverlayPoint point;
  // The lookup is dereferenced untested because read_shape has already required a string id.
  point.id = feature.find("id")->as_string();
  point.x = xy[0].number_as_f64();
  point.y = xy[1].number_as_f64();
  if (const json::Value* p = feature.find("properties"); p && p->is_object()) point.properties = *p;
  return point;
}

GeoResult<OverlayZone> read_zone_feature(const json::Value& feature) {
  auto shape = VL_TRY(read_shape(feature, "zone", "Polygon", "is missing polygon coordinates"));
  const auto& rings = shape.coordinates->as_array();
  // Only the first ring is read; later rings have no effect on the zone.
  if (rings.empty() || !rings[0].is_array()) return feature_error("zone", shape.quoted_id, "is missing an outer ring");
  OverlayZone zone;
  zone.id = feature.find("id")->as_string();
  const auto& outer = rings[0].as_array();
  zone.ring.reserve(outer.size());
  for (const auto& position : outer) zone.ring.push_back(VL_TRY(read_ring_coordinate(position, shape.quoted_id)));
  // An outer ring that is an empty array passes the checks above and is refused here, with a
  // message that carries no feature id.
  zone.box = VL_TRY(ring_bounding_box(zone.ring));
  // Without a numeric "priority" the zone keeps 1.0, which leaves a score unchanged when
  // multiplied in.
  if (const json::Value* p = feature.find("properties"); p && p->is_object())
    if (const json::Value* priority = p->find("priority"); priority && priority->is_number())
      zone.priority = priority->number_as_f64();
  return zone;
}

}  // namespace venlora::geo_core
