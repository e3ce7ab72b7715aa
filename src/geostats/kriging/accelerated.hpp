#pragma once
// The backend of the kriging operations and their single-precision distance
// path. Points are moved by the mean of a reference set before they are
// narrowed to float32, so projected coordinates of 1e5 to 1e6 keep their
// precision: the kernel forms |a|^2 + |b|^2 - 2 a.b, which cancels
// catastrophically for large raw coordinates; a shift changes no distance.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geostats/kriging/error.hpp"
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::geostats::kriging {

// Entries (pairs of points) from which an accelerator computes distances.
inline constexpr std::uint64_t kAcceleratedEntries = 16384;

// The selection for "pairwise_distance"; the accelerator's text on failure.
CoreResult<accelerator::BackendSelection> resolve_kriging_backend(std::string_view name);

// Not "cpu" and rows x columns >= 16384 (an overflowing product counts as large).
bool use_accelerator(const accelerator::BackendSelection& selection, std::uint64_t rows, std::uint64_t columns);

using Point2 = std::pair<double, double>;

// The anisotropic coordinates of each point in float64.
std::vector<Point2> transformed_points(const Anisotropy& a, std::span<const KrigingObservation> points);
std::vector<Point2> transformed_points(const Anisotropy& a, std::span<const KrigingTarget> points);

// The mean of a point set, summed in index order.
Point2 mean_point(std::span<const Point2> points);

// Rows `left` x columns `right` of float32 squared distances from the
// accelerator, both sets moved by `centre` first and scaled by 2^-exponent
// (exact; 0 leaves them as they are), so the squares are 2^-2exponent of theirs.
CoreResult<std::vector<std::vector<float>>> accelerated_squared_distances(const accelerator::BackendSelection& selection,
                                                                          std::span<const Point2> left,
                                                                          std::span<const Point2> right, Point2 centre,
                                                                          int exponent = 0);

// Squared differences of values (one-wide rows), the values moved by their
// mean and scaled by 2^-exponent.
CoreResult<std::vector<std::vector<float>>> accelerated_squared_differences(
    const accelerator::BackendSelection& selection, std::span<const double> left, std::span<const double> right,
    double centre, int exponent = 0);

}  // namespace venlora::geostats::kriging
