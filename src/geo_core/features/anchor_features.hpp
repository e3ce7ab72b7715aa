#pragma once
// A point described by its planar distances to a list of anchors, or by a
// Gaussian radial basis function of them: exp(((d * -0.5) * d) / (l * l)).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/features/points.hpp"

namespace venlora::geo_core {

// From this many anchors (one point) or point-anchor pairs (rows) on, an
// accelerated selection computes squared distances in float32 on the device.
inline constexpr std::uint64_t kAcceleratedAnchorPairs = 16'384;

// Distance j to anchor j. No anchors: empty, without resolving the backend.
// The CPU path checks nothing (NaN coordinates give NaN distances).
GeoResult<std::vector<double>> radial_anchor_distances(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                                       std::string_view backend);
// One row per point. No points: empty; no anchors: empty rows; then
// "points and anchors must be finite" and the backend.
GeoResult<std::vector<std::vector<double>>> radial_anchor_distance_rows(std::span<const PlanarPoint> points,
                                                                        std::span<const PlanarPoint> anchors,
                                                                        std::string_view backend);

// The same with every distance replaced by its RBF value; the length scale is
// checked first ("length_scale must be finite and positive", also when its
// square underflows to 0).
GeoResult<std::vector<double>> rbf_anchor_features(PlanarPoint point, std::span<const PlanarPoint> anchors,
                                                   double length_scale, std::string_view backend);
GeoResult<std::vector<std::vector<double>>> rbf_anchor_feature_rows(std::span<const PlanarPoint> points,
                                                                    std::span<const PlanarPoint> anchors,
                                                                    double length_scale, std::string_view backend);

}  // namespace venlora::geo_core
