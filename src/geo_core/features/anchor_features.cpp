#include "geo_core/features/anchor_features.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_core/features/backend_choice.hpp"
#include "geo_core/features/far_rows.hpp"
#include "geo_core/splits/buffered_cv.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_core {

namespace {

constexpr std::size_t kRowGrain = 64;

void distances_into(PlanarPoint p, std::span<const PlanarPoint> anchors, double* out) {
  for (std::size_t j = 0; j < anchors.size(); ++j) out[j] = planar_distance(p, anchors[j]);
}

// The midpoint of the box around the finite coordinates (0 without any),
// taken without overflow.
PlanarPoint common_centre(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors) {
  double lo_x = INFINITY, hi_x = -INFINITY, lo_y = INFINITY, hi_y = -INFINITY;
  auto take = [&](PlanarPoint p) {
    if (std::isfinite(p.x)) lo_x = std::fmin(lo_x, p.x), hi_x = std::fmax(hi_x, p.x);
    if (std::isfinite(p.y)) lo_y = std::fmin(lo_y, p.y), hi_y = std::fmax(hi_y, p.y);
  };
  for (PlanarPoint p : points) take(p);
  for (PlanarPoint a : anchors) take(a);
  auto mid = [](double lo, double hi) { return lo <= hi ? lo * 0.5 + hi * 0.5 : 0.0; };
  return {mid(lo_x, hi_x), mid(lo_y, hi_y)};
}

// Distances on the device. Both sides are first moved by a common centre in
// float64: |a|^2 + |b|^2 - 2ab in float32 loses every digit of a distance of
// 100 m at projected offsets of millions. Coordinates beyond single
// precision's range for their squares go scaled by one power of two,
// `exponent`, which each distance carries back.
struct AnchorFrame {
  PlanarPoint centre;
  int exponent = 0;
};

AnchorFrame anchor_frame(std::span<const PlanarPoint> points, std::span<const PlanarPoint> anchors) {
  const PlanarPoint c = common_centre(points, anchors);
  double largest = 0.0;
  for (auto list : {points, anchors})
    for (PlanarPoint p : list) largest = std::max({largest, std::fabs(p.x - c.x), std::fabs(p.y - c.y)});
  return {c, accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product)};
}

// A NaN or negative squared distance counts as zero.
inline double root_of(float squared, int exponent) {
  return std::ldexp(std::sqrt(static_cast<double>(squared > 0.0f ? squared : 0.0f)), exponent);
}

GeoResult<std::vector<std::vector<double>>> framed_device_distances(const accelerator::BackendSelection& selection,
                                                                    std::span<const PlanarPoint> points,
                                                                    std::span<const PlanarPoint> anchors,
                                                                    AnchorFrame frame) {
  auto rows_of = [&](std::span<const PlanarPoint> src) {
    std::vector<std::vector<float>> rows(src.size());
    for (std::size_t i = 0; i < src.size(); ++i)
      rows[i] = {static_cast<float>(std::ldexp(src[i].x - frame.centre.x, -frame.exponent)),
                 static_cast<float>(std::ldexp(src[i].y - frame.centre.y, -frame.exponent))};
    return rows;
  };
  auto squared = accelerator::run_pairwise_squared_distances(selection, rows_of(points), rows_of(anchors));
  if (!squared) return invalid_input(squared.error().message);
  std::vector<std::vector<double>> out(points.size(), std::vector<double>(anchors.size()));
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = 0; j < anchors.size(); ++j) out[i][j] = root_of((*squared)[i][j], frame.exponent);
  return out;
}

// The box's centre and the power of two follow the extremes, so a row far
// from the rest would take every other row about a centre far from it. Where
// the far rows move the rest's frame by more than the level rule allows,
// their distances (a far point's row, a far anchor's column) are measured on
// the CPU and the rest go to the device about their own frame; elsewhere
// every row goes as it is, bit for bit as before.
GeoResult<std::vector<std::vector<double>>> device_distances(const accelerator::BackendSelection& selection,
                                                             std::span<const PlanarPoint> points,
                                                             std::span<const PlanarPoint> anchors) {
  using accelerator::NarrowedUse;
  const AnchorFrame frame = anchor_frame(points, anchors);
  std::vector<PlanarPoint> all(points.begin(), points.end());
  all.insert(all.end(), anchors.begin(), anchors.end());
  const FarRows far = far_rows(all, NarrowedUse::product);
  if (far.count == 0) return framed_device_distances(selection, points, anchors, frame);
  const std::span<const std::uint8_t> far_point(far.far.data(), points.size());
  const std::span<const std::uint8_t> far_anchor(far.far.data() + points.size(), anchors.size());
  const auto near_points = rows_where(points, far_point, 0), near_anchors = rows_where(anchors, far_anchor, 0);
  const AnchorFrame own = anchor_frame(near_points, near_anchors);
  const bool moved = own.exponent != frame.exponent ||
                     frame_shift_costs_precision(far, frame.centre.x - own.centre.x, NarrowedUse::product) ||
                     frame_shift_costs_precision(far, frame.centre.y - own.centre.y, NarrowedUse::product);
  if (!moved) return framed_device_distances(selection, points, anchors, frame);
  std::vector<std::vector<double>> near;
  if (!near_points.empty() && !near_anchors.empty())
    near = VL_TRY(framed_device_distances(selection, near_points, near_anchors, own));
  std::vector<std::vector<double>> out(points.size(), std::vector<double>(anchors.size()));
  for (std::size_t i = 0, ni = 0; i < points.size(); ++i) {
    for (std::size_t j = 0, nj = 0; j < anchors.size(); ++j) {
      if (far_point[i] || far_anchor[j])
        out[i][j] = planar_distance(points[i], anchors[j]);
      else
        out[i][j] = near[ni][nj];
      if (!far_anchor[j]) ++nj;
    }
    if (!far_point[i]) ++ni;
  }
  return out;
}

GeoResult<double> rbf_denominator(double length_scale) {
  const double denominator = length_scale * length_scale;
  // A subnormal scale squares to 0, and 0/0 would make the RBF of a zero
  // distance NaN.
  if (!std::isfinite(length_scale) || !(length_scale > 0.0) || denominator == 0.0)
    return invalid_input("length_scale must be finite and positive");
  return denominator;
}

inline double rbf(double d, double denominator) { return std::exp(((d * -0.5) * d) / denominator); }

}  // namespace

GeoResult<std::vector<double>> radial_anchor_distances(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                                       std::string_view backend) {
  if (anchors.empty()) return std::vector<double>{};
  auto selection = VL_TRY(select_pairwise_distance_backend(backend));
  std::vector<double> out(anchors.size());
  if (runs_on_cpu(selection, anchors.size(), kAcceleratedAnchorPairs)) {
    distances_into(point, anchors, out.data());
    return out;
  }
  auto device = VL_TRY(device_distances(selection, std::span<const PlanarPoint>(&point, 1), anchors));
  return std::move(device.front());
}

GeoResult<std::vector<std::vector<double>>> radial_anchor_distance_rows(std::span<const PlanarPoint> points,
                                                                        std::span<const PlanarPoint> anchors,
                                                                        std::string_view backend) {
  if (points.empty()) return std::vector<std::vector<double>>{};
  if (anchors.empty()) return std::vector<std::vector<double>>(points.size());
  for (PlanarPoint p : points)
    if (!finite_coordinates(p)) return invalid_input("points and anchors must be finite");
  for (PlanarPoint a : anchors)
    if (!finite_coordinates(a)) return invalid_input("points and anchors must be finite");
  auto selection = VL_TRY(select_pairwise_distance_backend(backend));
  const std::uint64_t n = points.size(), m = anchors.size();
  // A product beyond 64 bits counts as not below the threshold.
  const bool overflow = m > UINT64_MAX / n;
  std::vector<std::vector<double>> rows(points.size());
  if (selection.selected == "cpu" || (!overflow && n * m < kAcceleratedAnchorPairs)) {
    parallel::parallel_for(
        0, points.size(),
        [&](std::size_t i) {
          rows[i].resize(anchors.size());
          distances_into(points[i], anchors, rows[i].data());
        },
        kRowGrain);
    return rows;
  }
  return device_distances(selection, points, anchors);
}

GeoResult<std::vector<double>> rbf_anchor_features(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                                   double length_scale, std::string_view backend) {
  const double denominator = VL_TRY(rbf_denominator(length_scale));
  auto values = VL_TRY(radial_anchor_distances(point, anchors, backend));
  for (double& v : values) v = rbf(v, denominator);
  return values;
}

GeoResult<std::vector<std::vector<double>>> rbf_anchor_feature_rows(std::span<const PlanarPoint> points,
                                                                    std::span<const PlanarPoint> anchors,
                                                                    double length_scale, std::string_view backend) {
  const double denominator = VL_TRY(rbf_denominator(length_scale));
  auto rows = VL_TRY(radial_anchor_distance_rows(points, anchors, backend));
  parallel::parallel_for(
      0, rows.size(),
      [&](std::size_t i) {
        for (double& v : rows[i]) v = rbf(v, denominator);
      },
      kRowGrain);
  return rows;
}

}  // namespace venlora::geo_core
