#include "geo_core/features/local_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_core/features/backend_choice.hpp"
#include "geo_core/features/far_rows.hpp"
#include "support/parallel.hpp"
#include "support/squares.hpp"

namespace venlora::geo_core {

namespace {

constexpr char kAxisMessage[] = "axis must have finite nonzero length";

struct UnitAxis {
  double e = 0.0, n = 0.0;
};

// Only the direction counts, so an axis whose squares would leave double's
// range is measured scaled by a power of two.
std::optional<UnitAxis> unit_axis(FrameAxis axis) {
  const double l = support::planar_length(axis.east, axis.north);
  if (l == 0.0 || !std::isfinite(l)) return std::nullopt;
  return UnitAxis{axis.east / l, axis.north / l};
}

LocalFrameFeatures in_frame(PlanarPoint p, PlanarPoint o, UnitAxis u) {
  const double dx = p.x - o.x, dy = p.y - o.y;
  return {u.e * dx + u.n * dy, u.e * dy - u.n * dx};
}

// How the device takes the points: each axis's level, whether the origin's
// part goes in double, and the power of two.
struct FrameRoute {
  PlanarPoint level;
  bool distant_origin = false;
  int exponent = 0;
};

FrameRoute frame_route(std::span<const PlanarPoint> points, PlanarPoint o, UnitAxis u) {
  // The frame's coordinates are differences from the origin: a level left in
  // the points costs them its share of single precision, so where it would,
  // each axis's level comes off in double first, the points go about it and
  // the origin's offset from it is added back in double.
  std::vector<double> xs(points.size()), ys(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
  }
  using accelerator::NarrowedUse;
  FrameRoute route;
  route.level = {accelerator::narrowing_level(xs, NarrowedUse::difference),
                 accelerator::narrowing_level(ys, NarrowedUse::difference)};
  const double along = -(u.n * o.y + u.e * o.x), across = u.n * o.x - u.e * o.y;
  // An origin far from the points against their spread makes the biases a
  // constant whose rounding the frame coordinates' differences would carry:
  // it is added in double after, as the level's part is.
  const double spread = std::max(accelerator::spread_about(xs, accelerator::mean_in_double(xs)),
                                 accelerator::spread_about(ys, accelerator::mean_in_double(ys)));
  route.distant_origin = std::max(std::fabs(along), std::fabs(across)) > accelerator::kLevelCostBound * spread;
  // Points beyond single precision's range go scaled by a power of two (exact
  // in double) and the coordinates are scaled back.
  double largest = 0.0;
  for (PlanarPoint p : points)
    largest = std::max({largest, std::fabs(p.x - route.level.x), std::fabs(p.y - route.level.y)});
  route.exponent = accelerator::narrowing_exponent(largest, NarrowedUse::difference);
  return route;
}

GeoResult<std::vector<LocalFrameFeatures>> routed_frame_rows(const accelerator::BackendSelection& selection,
                                                             std::span<const PlanarPoint> points, PlanarPoint o,
                                                             UnitAxis u, const FrameRoute& route) {
  const PlanarPoint level = route.level;
  const double along = -(u.n * o.y + u.e * o.x), across = u.n * o.x - u.e * o.y;
  const bool distant_origin = route.distant_origin;
  const int exponent = route.exponent;
  std::vector<double> centred(2 * points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    centred[2 * i] = points[i].x - level.x;
    centred[2 * i + 1] = points[i].y - level.y;
  }
  const bool levelled = level.x != 0.0 || level.y != 0.0 || distant_origin || exponent != 0;
  std::vector<std::vector<float>> rows(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    rows[i] = {static_cast<float>(std::ldexp(centred[2 * i], -exponent)),
               static_cast<float>(std::ldexp(centred[2 * i + 1], -exponent))};
  const float ue = static_cast<float>(u.e), un = static_cast<float>(u.n);
  // Input-major: the x row gives (ue, -un), the y row (un, ue).
  const std::array<float, 4> weights{ue, -un, un, ue};
  // About the level, the origin's part: the frame coordinates of the level.
  const LocalFrameFeatures shift = levelled ? in_frame(level, o, u) : LocalFrameFeatures{};
  const std::array<float, 2> biases = levelled ? std::array<float, 2>{}
                                               : std::array<float, 2>{static_cast<float>(along),
                                                                      static_cast<float>(across)};
  auto out = accelerator::run_dense_layer(selection, rows, weights, biases);
  if (!out) return invalid_input(out.error().message);
  std::vector<LocalFrameFeatures> result(out->size());
  for (std::size_t i = 0; i < out->size(); ++i) {
    if (levelled)
      result[i] = {std::ldexp(static_cast<double>((*out)[i][0]), exponent) + shift.along,
                   std::ldexp(static_cast<double>((*out)[i][1]), exponent) + shift.across};
    else
      result[i] = {(*out)[i][0], (*out)[i][1]};
  }
  return result;
}

// A level is the points' mean and the origin's test their spread about it,
// both of which one point far from the rest moves. Where the far points move
// the rest's route, they are taken in double on the CPU and the rest go about
// their own; elsewhere every point goes as it is, bit for bit as before.
GeoResult<std::vector<LocalFrameFeatures>> accelerated_frame_rows(const accelerator::BackendSelection& selection,
                                                                  std::span<const PlanarPoint> points,
                                                                  PlanarPoint o, UnitAxis u) {
  using accelerator::NarrowedUse;
  const FrameRoute route = frame_route(points, o, u);
  const FarRows far = far_rows(points, NarrowedUse::difference);
  if (far.count == 0) return routed_frame_rows(selection, points, o, u, route);
  const auto near = rows_where(points, far.far, 0);
  const FrameRoute own = frame_route(near, o, u);
  const bool moved = own.exponent != route.exponent || own.distant_origin != route.distant_origin ||
                     frame_shift_costs_precision(far, route.level.x - own.level.x, NarrowedUse::difference) ||
                     frame_shift_costs_precision(far, route.level.y - own.level.y, NarrowedUse::difference);
  if (!moved) return routed_frame_rows(selection, points, o, u, route);
  std::vector<LocalFrameFeatures> near_rows;
  if (!near.empty()) near_rows = VL_TRY(routed_frame_rows(selection, near, o, u, own));
  std::vector<LocalFrameFeatures> out(points.size());
  for (std::size_t i = 0, k = 0; i < points.size(); ++i)
    out[i] = far.far[i] ? in_frame(points[i], o, u) : near_rows[k++];
  return out;
}

}  // namespace

std::optional<LocalFrameFeatures> local_frame_features(PlanarPoint point, PlanarPoint origin, FrameAxis axis) {
  auto u = unit_axis(axis);
  if (!u) return std::nullopt;
  return in_frame(point, origin, *u);
}

GeoResult<std::vector<LocalFrameFeatures>> local_frame_feature_rows(std::span<const PlanarPoint> points,
                                                                    PlanarPoint origin, FrameAxis axis,
                                                                    std::string_view backend) {
  auto u = unit_axis(axis);
  if (!u) return invalid_input(kAxisMessage);
  bool all_finite = finite_coordinates(origin) && std::isfinite(axis.east) && std::isfinite(axis.north);
  for (std::size_t i = 0; all_finite && i < points.size(); ++i) all_finite = finite_coordinates(points[i]);
  if (!all_finite) return invalid_input("points, origin, and axis must be finite");
  auto selection = VL_TRY(select_feature_backend(backend, accelerator::AcceleratorOperation::Dense));
  if (!runs_on_cpu(selection, points.size(), kAcceleratedFramePoints))
    return accelerated_frame_rows(selection, points, origin, *u);
  std::vector<LocalFrameFeatures> out(points.size());
  parallel::parallel_for(
      0, points.size(), [&](std::size_t i) { out[i] = in_frame(points[i], origin, *u); }, 1024);
  return out;
}

}  // namespace venlora::geo_core
