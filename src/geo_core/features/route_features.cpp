#include "geo_core/features/route_features.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_core/features/backend_choice.hpp"
#include "support/parallel.hpp"
#include "support/squares.hpp"

namespace venlora::geo_core {

namespace {

constexpr double kDegrees = 0.017453292519943295;
constexpr std::size_t kGrain = 1024;

template <class P>
GeoResult<void> check_pairs(std::span<const P> origins, std::span<const P> destinations) {
  if (origins.size() != destinations.size())
    return invalid_input("origins and destinations must have the same number of rows");
  for (std::size_t i = 0; i < origins.size(); ++i)
    if (!finite_coordinates(origins[i]) || !finite_coordinates(destinations[i]))
      return invalid_input("origins and destinations must be finite");
  return {};
}

// Per pair on the default pool, written by index.
template <class T, class P, class Fn>
std::vector<std::optional<T>> per_pair(std::span<const P> origins, std::span<const P> destinations, Fn fn) {
  std::vector<std::optional<T>> out(origins.size());
  parallel::parallel_for(
      0, origins.size(), [&](std::size_t i) { out[i] = fn(origins[i], destinations[i]); }, kGrain);
  return out;
}

// Rows [o.x, o.y, d.x, d.y] times this input-major matrix give
// (midpoint x, midpoint y, dx, dy).
constexpr std::array<float, 16> kRouteWeights = {
    0.5f, 0.0f, -1.0f, 0.0f,  //
    0.0f, 0.5f, 0.0f,  -1.0f,  //
    0.5f, 0.0f, 1.0f,  0.0f,  //
    0.0f, 0.5f, 0.0f,  1.0f,
};

// Each axis's level over the origins and destinations together, 0 where it
// costs the differences nothing (the rows then go as they are).
PlanarPoint coordinate_level(std::span<const PlanarPoint> origins, std::span<const PlanarPoint> destinations) {
  std::vector<double> xs, ys;
  xs.reserve(2 * origins.size());
  ys.reserve(2 * origins.size());
  for (auto list : {origins, destinations})
    for (const PlanarPoint& p : list) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
  return {accelerator::narrowing_level(xs, accelerator::NarrowedUse::difference),
          accelerator::narrowing_level(ys, accelerator::NarrowedUse::difference)};
}

constexpr double kRouteLevelRatio = 1024.0;

GeoResult<std::vector<std::optional<RouteFeatures>>> accelerated_route_rows(
    const accelerator::BackendSelection& selection, std::span<const PlanarPoint> origins,
    std::span<const PlanarPoint> destinations) {
  // Directions and lengths are differences of the coordinates and midpoints
  // their means: a level left in them costs both its share of single
  // precision, so it comes off each axis in double first and goes back onto
  // the midpoints after.
  const std::size_t n = origins.size();
  const PlanarPoint level = coordinate_level(origins, destinations);
  // Routes held far from that level against their own length (routes of
  // cities far apart) keep their own: each route's midpoint comes off too
  // where it lies more than kRouteLevelRatio of its half-length away, and
  // goes back in double. Nearer, a route costs at most about 2^-13 of its
  // length, and its rows go as they did, so routes over one region keep
  // their bits.
  std::vector<double> xs(2 * n), ys(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[2 * i] = origins[i].x - level.x;
    xs[2 * i + 1] = destinations[i].x - level.x;
    ys[2 * i] = origins[i].y - level.y;
    ys[2 * i + 1] = destinations[i].y - level.y;
  }
  std::vector<double> route_x(n, 0.0), route_y(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double mx = 0.5 * xs[2 * i] + 0.5 * xs[2 * i + 1], my = 0.5 * ys[2 * i] + 0.5 * ys[2 * i + 1];
    const double half = 0.5 * std::hypot(xs[2 * i + 1] - xs[2 * i], ys[2 * i + 1] - ys[2 * i]);
    if (std::max(std::fabs(mx), std::fabs(my)) > kRouteLevelRatio * half) {
      route_x[i] = mx;
      route_y[i] = my;
    }
  }
  using accelerator::NarrowedUse;
  // A route beyond single precision's range goes scaled by a power of two of
  // its own (exact in double; each row is a linear map of its own), and its
  // outputs are scaled back.
  std::vector<int> exponent(n);
  std::vector<std::vector<float>> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::array<double, 4> row{xs[2 * i] - route_x[i], ys[2 * i] - route_y[i], xs[2 * i + 1] - route_x[i],
                                    ys[2 * i + 1] - route_y[i]};
    exponent[i] = accelerator::narrowing_exponent(row, NarrowedUse::difference);
    rows[i].resize(4);
    for (std::size_t k = 0; k < 4; ++k) rows[i][k] = static_cast<float>(std::ldexp(row[k], -exponent[i]));
  }
  const std::array<float, 4> biases{};
  auto out = accelerator::run_dense_layer(selection, rows, kRouteWeights, biases);
  if (!out) return invalid_input(out.error().message);
  std::vector<std::optional<RouteFeatures>> result(out->size());
  for (std::size_t i = 0; i < out->size(); ++i) {
    const auto& r = (*out)[i];
    const auto back = [&](float v) { return std::ldexp(static_cast<double>(v), exponent[i]); };
    double dx = back(r[2]), dy = back(r[3]);
    double length = std::hypot(dx, dy);
    if (!(length > 0.0 && length < INFINITY)) continue;
    double x = back(r[0]) + level.x, y = back(r[1]) + level.y;
    if (route_x[i] != 0.0) x += route_x[i];
    if (route_y[i] != 0.0) y += route_y[i];
    result[i] = RouteFeatures{x, y, length, dx / length, dy / length};
  }
  return result;
}

}  // namespace

// Lengths scale by a power of two where the squares would leave double's
// range, so only equal points (or a length beyond it) have no direction.
std::optional<RouteFeatures> route_feature_vector(PlanarPoint o, PlanarPoint d) {
  const double dx = d.x - o.x, dy = d.y - o.y;
  const double m = support::planar_length(dx, dy);
  if (m == 0.0 || !std::isfinite(m)) return std::nullopt;
  const double ly = o.y - d.y, lx = o.x - d.x;
  return RouteFeatures{(o.x + d.x) * 0.5, (o.y + d.y) * 0.5, support::planar_length(lx, ly), dx / m, dy / m};
}

std::optional<UnitVector> clockwise_bearing_unit_vector(PlanarPoint o, PlanarPoint d) {
  const double dx = d.x - o.x, dy = d.y - o.y;
  const double m = support::planar_length(dx, dy);
  if (m == 0.0 || !std::isfinite(m)) return std::nullopt;
  return UnitVector{dx / m, dy / m};
}

std::optional<UnitVector> initial_bearing_unit_vector_latlng(LatLng o, LatLng d) {
  const double dl = (d.longitude - o.longitude) * kDegrees;
  const double phi1 = o.latitude * kDegrees;
  const double phi2 = d.latitude * kDegrees;
  const double east = std::sin(dl) * std::cos(phi2);
  const double north = std::sin(phi2) * std::cos(phi1) - std::cos(dl) * (std::sin(phi1) * std::cos(phi2));
  const double l = support::planar_length(east, north);
  if (l == 0.0 || !std::isfinite(l)) return std::nullopt;
  return UnitVector{east / l, north / l};
}

GeoResult<std::vector<std::optional<RouteFeatures>>> route_feature_rows(std::span<const PlanarPoint> origins,
                                                                        std::span<const PlanarPoint> destinations,
                                                                        std::string_view backend) {
  VL_CHECK(check_pairs(origins, destinations));
  auto selection = VL_TRY(select_feature_backend(backend, accelerator::AcceleratorOperation::Dense));
  if (runs_on_cpu(selection, origins.size(), kAcceleratedRoutePairs))
    return per_pair<RouteFeatures>(origins, destinations, route_feature_vector);
  return accelerated_route_rows(selection, origins, destinations);
}

GeoResult<std::vector<std::optional<UnitVector>>> clockwise_bearing_unit_vector_rows(
    std::span<const PlanarPoint> origins, std::span<const PlanarPoint> destinations, std::string_view backend) {
  auto features = VL_TRY(route_feature_rows(origins, destinations, backend));
  std::vector<std::optional<UnitVector>> out(features.size());
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i]) out[i] = UnitVector{features[i]->unit_x, features[i]->unit_y};
  return out;
}

GeoResult<std::vector<std::optional<UnitVector>>> initial_bearing_unit_vector_rows_latlng(
    std::span<const LatLng> origins, std::span<const LatLng> destinations, std::string_view backend) {
  VL_CHECK(check_pairs(origins, destinations));
  VL_CHECK(select_feature_backend(backend, accelerator::AcceleratorOperation::VectorDispatch));
  return per_pair<UnitVector>(origins, destinations, initial_bearing_unit_vector_latlng);
}

}  // namespace venlora::geo_core
