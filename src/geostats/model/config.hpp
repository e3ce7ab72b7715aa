#pragma once
// The covariance-model configuration shared by the regressor, the
// semivariogram and the variogram fit, its checks, the anisotropic transform
// and the covariance and semivariance that follow from it.
#include <cmath>
#include <cstdint>

#include "geostats/error.hpp"
#include "geostats/kernels/kernel.hpp"
#include "support/squares.hpp"

namespace venlora::geostats {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

struct NearestNeighborGpConfig {
  CovarianceKernel kernel{Exponential{}};
  // A length scale: a distance d enters every kernel as h = d / range.
  double range = 1.0;
  double sill = 1.0;
  // Only on the diagonal of covariance matrices and in the prior variance.
  double nugget = 1.0e-6;
  double anisotropy_angle_degrees = 0.0;
  // Divisor of the second rotated coordinate.
  double anisotropy_scaling = 1.0;
  std::uint64_t n_neighbors = 16;
  std::uint64_t brute_force_threshold = 2048;
  double duplicate_tolerance = 0.0;
};

// The configuration unchanged, or the first failed check.
GeostatsResult<NearestNeighborGpConfig> validate_gp_config(const NearestNeighborGpConfig& config);

// The rotation and scaling of a configuration, evaluated once for many points.
// apply() gives exactly anisotropic_coordinates().
struct AnisotropicTransform {
  double cos_t = 1.0;
  double sin_t = 0.0;
  double scaling = 1.0;

  static AnisotropicTransform of(const NearestNeighborGpConfig& config) {
    const double theta = config.anisotropy_angle_degrees * 0.017453292519943295;
    return {std::cos(theta), std::sin(theta), config.anisotropy_scaling};
  }
  Point apply(Point p) const {
    const double u = cos_t * p.x + sin_t * p.y;
    const double v = (cos_t * p.y - sin_t * p.x) / scaling;
    return {u, v};
  }
};

inline Point anisotropic_coordinates(const NearestNeighborGpConfig& config, Point p) {
  return AnisotropicTransform::of(config).apply(p);
}

// Euclidean distance of two already transformed points (first minus second),
// formed as written where its squares stay in double's range.
inline double transformed_distance(Point a, Point b) { return support::planar_length(a.x - b.x, a.y - b.y); }

// sill * rho(d / range); never includes the nugget.
inline double covariance_at_distance(const NearestNeighborGpConfig& config, double d) {
  return config.sill * config.kernel.correlation(d / config.range);
}

inline double covariance_between_points(const NearestNeighborGpConfig& config, Point a, Point b) {
  const auto t = AnisotropicTransform::of(config);
  return covariance_at_distance(config, transformed_distance(t.apply(a), t.apply(b)));
}

// (1 - C / sill) * sill + nugget, in exactly this order.
inline double semivariance_at_distance(const NearestNeighborGpConfig& config, double d) {
  const double c = covariance_at_distance(config, d);
  return (1.0 - c / config.sill) * config.sill + config.nugget;
}

}  // namespace venlora::geostats
