#include "geo_core/features/anchor_features.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/range.hpp"
#include "geo_core/features/backend_choice.hpp"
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

// Squared distances on the device. Both sides are first moved by a common
// centre in float64: |a|^2 + |b|^2 - 2ab in float32 loses every digit of a
// distance of 100 m at projected offsets of millions.
// Coordinates beyond single precision's range for their squares go scaled by
// one power of two, `exponent`, which each distance carries back.
struct DeviceSquaredDistances {
  std::vector<std::vector<float>> squared;
  int exponent = 0;
};

GeoResult<DeviceSquaredDistances> device_squared_distances(const accelerator::BackendSelection& selection,
                                                           std::span<const PlanarPoint> points,
                                                           std::span<const PlanarPoint> anchors) {
  const PlanarPoint c = common_centre(points, anchors);
  double largest = 0.0;
  for (auto list : {points, anchors})
    for (PlanarPoint p : list) largest = std::max({largest, std::fabs(p.x - c.x), std::fabs(p.y - c.y)});
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
  auto rows_of = [&](std::span<const PlanarPoint> src) {
    std::vector<std::vector<float>> rows(src.size());
    for (std::size_t i = 0; i < src.size(); ++i)
      rows[i] = {static_cast<float>(std::ldexp(src[i].x - c.x, -exponent)),
                 static_cast<float>(std::ldexp(src[i].y - c.y, -exponent))};
    return rows;
  };
  auto squared = accelerator::run_pairwise_squared_distances(selection, rows_of(points), rows_of(anchors));
  if (!squared) return invalid_input(squared.error().message);
  return DeviceSquaredDistances{std::move(*squared), exponent};
}

// A NaN or negative squared distance counts as zero.
inline double root_of(float squared, int exponent) {
  return std::ldexp(std::sqrt(static_cast<double>(squared > 0.0f ? squared : 0.0f)), exponent);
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
  auto device = VL_TRY(device_squared_distances(selection, std::span<const PlanarPoint>(&point, 1), anchors));
  for (std::size_t j = 0; j < anchors.size(); ++j) out[j] = root_of(device.squared[0][j], device.exponent);
  return out;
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
  auto device = VL_TRY(device_squared_distances(selection, points, anchors));
  for (std::size_t i = 0; i < points.size(); ++i) {
    rows[i].resize(anchors.size());
    for (std::size_t j = 0; j < anchors.size(); ++j) rows[i][j] = root_of(device.squared[i][j], device.exponent);
  }
  return rows;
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
