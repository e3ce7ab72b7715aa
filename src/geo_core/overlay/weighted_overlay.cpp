/*
 * Scores points against polygon zones and returns the ranked rows with the configuration that
 * produced them. The text entry point parses three payloads and hands them to
 * compute_weighted_overlay, which reads the features, checks the options and then, point by point,
 * finds the zone, sums the weighted properties and adds the distance term. Scores are rounded
 * before the rows are sorted, and ranks are assigned after. The first failure at any step ends the
 * whole run, so there is no partial result.
 */
#include "geo_core/overlay/weighted_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo_core/features/great_circle.hpp"
#include "geo_core/overlay/overlay_rows.hpp"
#include "support/json/reader.hpp"
#include "support/json/write.hpp"
#include "support/number_text.hpp"

namespace venlora::geo_core {

namespace {

constexpr double kEdgeTolerance = 1e-9;
// The smallest rise ring_contains divides by when it locates a crossing.
constexpr double kMinCrossingRise = 1e-12;

// Read as a signed 64-bit integer, saturating, NaN as 0.
std::int64_t saturating_i64(double f) {
  if (std::isnan(f)) return 0;
  // The literal rounds to 2^63 as a double, one above the largest int64, so the test must be >=:
  // casting 2^63 itself would be undefined.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Numbers of the result: a non-finite one is null already in the value, so
// that rows are ordered as their written text reads.
json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// A property that is absent or not a number counts as 0, so it adds nothing to the weighted sum
// instead of failing the run.
double number_or_zero(const json::Value& object, const std::string& key) {
  const json::Value* v = object.find(key);
  return v && v->is_number() ? v->number_as_f64() : 0.0;
}

std::string collection_name(const json::Value& collection, std::string_view fallback) {
  // The first text member wins: a collection with only "type": "FeatureCollection" is named
  // "FeatureCollection", and the fallback serves when neither member is text.
  for (const char* key : {"name", "type"})
    if (const json::Value* v = collection.find(key); v && v->is_string()) return v->as_string();
  return std::string(fallback);
}

template <class T>
GeoResult<std::vector<T>> read_features(const json::Value& collection, std::string_view what,
                                        GeoResult<T> (*read)(const json::Value&)) {
  const json::Value* features = collection.find("features");
  if (!features || !features->is_array()) return invalid_input(std::string(what) + " must contain a features array");
  std::vector<T> out;
  out.reserve(features->size());
  for (const auto& feature : features->as_array()) out.push_back(VL_TRY(read(feature)));
  return out;
}

// Great-circle metres between two (x = longitude, y = latitude) positions.
double distance_m(double x1, double y1, double x2, double y2) { return haversine_distance_m(y1, x1, y2, x2); }

// The third-nearest distinct position's distance (or the farthest of fewer),
// at least 1 m; 1 m when every position equals this one.
double automatic_bandwidth(const std::vector<OverlayPoint>& points, const OverlayPoint& p) {
  std::vector<double> distances;
  distances.reserve(points.size());
  // Exact comparison leaves out p itself and points stacked on it, which would otherwise fill the
  // nearest places with zeros. Points that share some other position are each counted.
  for (const auto& q : points)
    if (q.x != p.x || q.y != p.y) distances.push_back(distance_m(p.x, p.y, q.x, q.y));
  if (distances.empty()) return 1.0;
  const std::size_t k = std::min<std::size_t>(distances.size(), 3);
  // NaN last keeps the order strict for any input.
  auto less = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); };
  // A partial sort is enough, as only entry k - 1 is read. For 400, 50, 900, 200 and 70, k is 3
  // and the entry is 200; for just 50 and 400, k is 2 and it is 400.
  std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(k - 1), distances.end(), less);
  const double kth = distances[k - 1];
  // Written so that a NaN distance also yields 1.0; the result is later a divisor and must be
  // positive.
  return kth > 1.0 ? kth : 1.0;
}

// Here u is the distance in bandwidths. At u = 1 the exponential gives about 0.368, the gaussian
// about 0.607 and the bisquare 0; at u = 0.5 the bisquare gives 0.75 squared, 0.5625.
GeoResult<double> kernel_value(const std::string& kernel, double u) {
  if (kernel == "exponential") return std::exp(-u);
  if (kernel == "gaussian") return std::exp(-0.5 * u * u);
  if (kernel == "bisquare") {
    // The negated test sends NaN to 0 along with distances of one bandwidth or more; without the
    // cut-off, t * t would grow again beyond u = 1.
    if (!(u < 1.0)) return 0.0;
    const double t = 1.0 - u * u;
    return t * t;
  }
  return invalid_input("unknown kernel " + quoted(kernel));
}

// When this is false, spatial_term returns 0 before it looks at the bandwidth or the kernel name,
// so an unknown kernel or a negative bandwidth is reported only when the term is in use.
bool distance_term_enabled(const OverlayOptions& o) {
  return o.distance_alpha != 0.0 && o.origin.has_value() && o.kernel != "none";
}

GeoResult<double> spatial_term(const OverlayOptions& o, const std::vector<OverlayPoint>& points,
                               const OverlayPoint& p) {
  if (!distance_term_enabled(o)) return 0.0;
  double bandwidth = 0.0;
  if (o.bandwidth_meters) {
    bandwidth = *o.bandwidth_meters;
    if (!std::isfinite(bandwidth) || !(bandwidth > 0.0)) return invalid_input("bandwidth_meters must be positive and finite");
  } else {
    // The automatic bandwidth belongs to each point and scans all points again, so a run that uses
    // it takes time quadratic in their number.
    bandwidth = automatic_bandwidth(points, p);
  }
  const double u = distance_m(o.origin->first, o.origin->second, p.x, p.y) / bandwidth;
  return VL_TRY(kernel_value(o.kernel, u)) * o.distance_alpha;
}

GeoResult<double> linear_term(const json::Value& weights, const json::Value& properties) {
  double sum = 0.0;
  // The weights drive the sum, and properties without a weight are ignored. Weights a = 2 and b =
  // 0.5 on a point with only a = 3 give 6. The caller must have checked that weights is an object.
  for (const auto& [key, weight] : weights.as_object()) {
    if (!weight.is_number()) return invalid_input("weight " + quoted(key) + " must be numeric");
    sum += weight.number_as_f64() * number_or_zero(properties, key);
  }
  return sum;
}

// Zones are tried in input order, so where they overlap the earlier one wins. The box test spares
// most edge walks and has no tolerance, so the edge tolerance of ring_contains admits no point
// outside the box. The result points into zones.
const OverlayZone* zone_of(const std::vector<OverlayZone>& zones, double x, double y) {
  for (const auto& z : zones)
    if (z.box.min_x <= x && x <= z.box.max_x && z.box.min_y <= y && y <= z.box.max_y && ring_contains(z.ring, x, y))
      return &z;
  return nullptr;
}

GeoResult<void> check_options(const OverlayOptions& o) {
  if (!std::isfinite(o.distance_alpha)) return invalid_input("distance_alpha must be finite");
  if (o.origin && !(std::isfinite(o.origin->first) && std::isfinite(o.origin->second)))
    return invalid_input("origin must be finite");
  // The bound keeps 10^precision finite; 10^309 would overflow to infinity and spoil the rounding.
  if (o.precision > kMaxOverlayPrecision) return invalid_input("precision must be at most 308");
  return {};
}

json::Value config_of(const OverlayOptions& o, const json::Value& weights) {
  json::Value config = json::Value::object();
  config.set("algorithm", "weighted_overlay");
  // The term is reported as soon as one of these options departs from its default, even if it is
  // not in effect; "enabled" tells the two cases apart. A null bandwidth means it was chosen per
  // point.
  if (o.kernel != "none" || o.origin || o.distance_alpha != 0.0) {
    json::Value term = json::Value::object();
    term.set("bandwidth_meters", o.bandwidth_meters ? number(*o.bandwidth_meters) : json::Value());
    term.set("distance_alpha", number(o.distance_alpha));
    term.set("enabled", distance_term_enabled(o));
    term.set("kernel", o.kernel);
    term.set("source", o.origin ? json::Value("origin") : json::Value());
    config.set("distance_term", std::move(term));
  }
  json::Value rounding = json::Value::object();
  rounding.set("mode", "half_even");
  rounding.set("places", o.precision);
  config.set("rounding", std::move(rounding));
  config.set("weights", weights);
  config.set("zone_priority_multiplier", o.zone_priority_multiplier);
  return config;
}

}  // namespace

// With w = 100, -0.125 becomes -12.5: the floor of 12.5 is 12, the remainder is a tie, 12 is even,
// and the result is -0.12. With w = 1, 3.5 goes up to 4 because 3 is odd.
double overlay_round(double v, double w) {
  const double y = v * w;
  if (std::isnan(y)) return y;
  const double a = std::fabs(y);
  const double f = std::floor(a);
  const double r = a - f;
  double taken;
  if (r > 0.500000000001) {
    taken = f + 1.0;
  } else if (r < 0.499999999999) {
    taken = f;
  } else {
    // An infinite product also lands here, since inf - inf is NaN and fails both tests. The
    // saturating read keeps the parity test defined, and the result stays infinite.
    taken = (saturating_i64(f) & 1) != 0 ? f + 1.0 : f;
  }
  return (std::signbit(y) ? -taken : taken) / w;
}

// Walks the edges once, casting a ray from the point towards greater x. A point on an edge returns
// true at once; otherwise each crossing flips the answer. In the closed square from (0, 0) to (4,
// 4), the point (1, 2) meets only the side x = 4, one crossing, so it is inside.
bool ring_contains(const std::vector<std::pair<double, double>>& ring, double x, double y) {
  if (ring.size() < 2) return false;
  bool inside = false;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const auto [ax, ay] = ring[i];
    const auto [bx, by] = ring[i + 1];
    // cross is |AB| times the point's distance from the line AB, so the band
    // is 1e-9 coordinate units wide at every edge length and scale (a bare
    // 1e-9 on cross would reach about a metre past an 11 m edge in degrees).
    // A zero-length edge keeps the test of its endpoint's box.
    const double cross = (by - ay) * (x - ax) - (bx - ax) * (y - ay);
    const double tolerance = kEdgeTolerance * std::hypot(bx - ax, by - ay);
    // A small cross product only places the point near the endless line through the edge; the box
    // limits that to the edge itself. The finite test matters when the edge length overflows, as
    // an infinite tolerance would accept every finite cross product.
    if (std::fabs(cross) <= tolerance && std::isfinite(tolerance) && std::min(ax, bx) - kEdgeTolerance <= x &&
        x <= std::max(ax, bx) + kEdgeTolerance && std::min(ay, by) - kEdgeTolerance <= y &&
        y <= std::max(ay, by) + kEdgeTolerance)
      return true;
    // The strict comparison on both ends counts a vertex level with the point once: for y = 1, an
    // edge from 0 to 1 does not cross but the next, from 1 to 2, does. Horizontal edges never
    // cross.
    if ((y < by) != (y < ay)) {
      double d = by - ay;
      // The rise is nonzero here but may be tiny; the floor limits the quotient, and copysign
      // keeps the edge's direction.
      if (std::fabs(d) < kMinCrossingRise) d = std::copysign(kMinCrossingRise, d);
      const double xi = ax + (bx - ax) * (y - ay) / d;
      if (xi >= x) inside = !inside;
    }
  }
  return inside;
}

GeoResult<json::Value> compute_weighted_overlay(const json::Value& points_value, const json::Value& zones_value,
                                                const json::Value& weights, const OverlayOptions& options) {
  auto points = VL_TRY(read_features<OverlayPoint>(points_value, "points", read_point_feature));
  auto zones = VL_TRY(read_features<OverlayZone>(zones_value, "zones", read_zone_feature));
  if (!weights.is_object()) return invalid_input("weights must be a JSON object");
  VL_CHECK(check_options(options));

  const double w = std::pow(10.0, static_cast<double>(options.precision));
  std::vector<json::Value> rows;
  rows.reserve(points.size());
  // A point outside every zone is an error for the whole overlay, not a skipped row.
  for (const auto& p : points) {
    const OverlayZone* zone = zone_of(zones, p.x, p.y);
    if (!zone)
      return invalid_input("point (" + text::plain_decimal(p.x) + ", " + text::plain_decimal(p.y) +
                           ") does not belong to any zone");
    const double linear = VL_TRY(linear_term(weights, p.properties));
    const double priority = options.zone_priority_multiplier ? zone->priority : 1.0;
    const double spatial = VL_TRY(spatial_term(options, points, p));
    json::Value row = json::Value::object();
    // Rounding comes last, on the product of unrounded terms: linear 6, priority 1.5 and spatial
    // 0.5 give 1.5 * 9 = 13.5. The debug values are rounded one by one, so multiplying them may
    // not reproduce the score exactly.
    row.set("boost_score", number(overlay_round((1.0 + spatial) * (linear * priority), w)));
    if (options.include_debug) {
      json::Value debug = json::Value::object();
      debug.set("linear", number(overlay_round(linear, w)));
      debug.set("priority", number(overlay_round(priority, w)));
      debug.set("spatial_term", number(overlay_round(spatial, w)));
      row.set("debug", std::move(debug));
    }
    row.set("id", p.id);
    row.set("zone_id", zone->id);
    rows.push_back(std::move(row));
  }
  // The sort sees rounded scores, so points that differ only below the chosen precision are
  // ordered by id.
  sort_rows_by_boost_score(rows);
  // Ranks are positions from 1, so rows with equal scores still get different ranks.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].set("rank", static_cast<std::uint64_t>(i + 1));

  json::Value result = json::Value::object();
  result.set("config", config_of(options, weights));
  result.set("features", json::Value(std::move(rows)));
  result.set("scenario", collection_name(points_value, "points") + "_x_" + collection_name(zones_value, "zones"));
  result.set("schema_version", 1);
  return result;
}

GeoResult<std::string> run_weighted_overlay_texts(std::string_view points_text, std::string_view zones_text,
                                                  std::string_view weights_text, const OverlayOptions& options) {
  auto read = [](std::string_view text, std::string_view what) -> GeoResult<json::Value> {
    auto value = json::parse_value_text(text);
    if (!value) return invalid_input("invalid " + std::string(what) + " payload: " + value.error().message());
    return std::move(*value);
  };
  // The texts are parsed in this order, and all three must parse before a feature or an option is
  // checked.
  auto points = VL_TRY(read(points_text, "points"));
  auto zones = VL_TRY(read(zones_text, "zones"));
  auto weights = VL_TRY(read(weights_text, "weights"));
  auto result = VL_TRY(compute_weighted_overlay(points, zones, weights, options));
  return json::write_compact(result);
}

}  // namespace venlora::geo_core
