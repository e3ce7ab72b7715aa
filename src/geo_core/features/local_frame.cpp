#include "geo_core/features/local_frame.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "geo_core/features/backend_choice.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_core {

namespace {

constexpr char kAxisMessage[] = "axis must have finite nonzero length";

struct UnitAxis {
  double e = 0.0, n = 0.0;
};

std::optional<UnitAxis> unit_axis(FrameAxis axis) {
  const double s = axis.north * axis.north + axis.east * axis.east;
  const double l = std::sqrt(s);
  if (s == 0.0 || !std::isfinite(l)) return std::nullopt;
  return UnitAxis{axis.east / l, axis.north / l};
}

LocalFrameFeatures in_frame(PlanarPoint p, PlanarPoint o, UnitAxis u) {
  const double dx = p.x - o.x, dy = p.y - o.y;
  return {u.e * dx + u.n * dy, u.e * dy - u.n * dx};
}

GeoResult<std::vector<LocalFrameFeatures>> accelerated_frame_rows(const accelerator::BackendSelection& selection,
                                                                  std::span<const PlanarPoint> points,
                                                                  PlanarPoint o, UnitAxis u) {
  // The frame's coordinates are differences from the origin: a level left in
  // the points costs them its share of single precision, so where it would,
  // each axis's level comes off in double first, the points go about it and
  // the origin's offset from it is added back in double.
  std::vector<double> xs(points.size()), ys(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
  }
  const PlanarPoint level{accelerator::narrowing_level(xs, accelerator::NarrowedUse::difference),
                          accelerator::narrowing_level(ys, accelerator::NarrowedUse::difference)};
  const bool levelled = level.x != 0.0 || level.y != 0.0;
  std::vector<std::vector<float>> rows(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    rows[i] = {static_cast<float>(points[i].x - level.x), static_cast<float>(points[i].y - level.y)};
  const float ue = static_cast<float>(u.e), un = static_cast<float>(u.n);
  // Input-major: the x row gives (ue, -un), the y row (un, ue).
  const std::array<float, 4> weights{ue, -un, un, ue};
  const double along = -(u.n * o.y + u.e * o.x), across = u.n * o.x - u.e * o.y;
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
      result[i] = {(*out)[i][0] + shift.along, (*out)[i][1] + shift.across};
    else
      result[i] = {(*out)[i][0], (*out)[i][1]};
  }
  return result;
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
