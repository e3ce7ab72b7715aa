#pragma once
// Inputs of the accelerated kernels and the guard on the matrices they
// return. Single-precision rows are taken relative to a common centre (the
// mean of the points): every quantity computed from them is a difference, so
// nothing changes but the rounding, which then follows the spread of the data
// instead of its distance from the origin.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"
#include "geostats/error.hpp"
#include "geostats/model/config.hpp"

namespace venlora::geostats {

// Accelerated work is taken only from this many entries on.
inline constexpr std::uint64_t kAcceleratedMinimum = accelerator::kDefaultMinimumAcceleratedSize;

// a * b, or the largest value when the product overflows.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b);

// The small-work rule, at kAcceleratedMinimum (the shared default).
using accelerator::takes_accelerated_path;

// Mean of the points, summed in index order (the origin for none).
Point mean_point(std::span<const Point> points);
double mean_value(std::span<const double> values);

// The binary exponent e at which (p - centre) * 2^-e of every point of both
// sets, and their squares, sit inside single precision's normal range (0 where
// they already do): the device's squared distances are then 2^-2e of theirs.
int centred_squares_exponent(std::span<const Point> a, std::span<const Point> b, Point centre);
// Whether offsets from a shared centre sit, most of them, at a level: a few
// rows far from the rest drag the centre after them, and the device's
// expanded squares (|a|^2 - 2ab + |b|^2) then round with the others' distance
// from it rather than with their spread. The level is the offsets' median,
// judged by the level rule for a product; offsets about their centre as
// usual (no far rows, or a plot at a level, which the centre takes off) are
// no level, so such inputs keep their device path.
bool offsets_at_level(std::span<const double> offsets);

// Beyond this exponent the squares of the offsets leave double's own range,
// as they do on the CPU: the CPU's search is taken so that ties fall alike.
inline constexpr int kDoubleSquaresExponent = 448;

// (x - centre) * 2^-exponent of each point as a two-element single-precision row.
std::vector<std::vector<float>> centred_f32_rows(std::span<const Point> points, Point centre, int exponent = 0);
// The anisotropic image of each point minus the centre, scaled by
// 2^-exponent and narrowed afterwards.
std::vector<std::vector<float>> anisotropic_f32_rows(std::span<const Point> points,
                                                     const NearestNeighborGpConfig& config, Point centre,
                                                     int exponent = 0);
// (value - centre) as one-element rows.
std::vector<std::vector<float>> value_f32_rows(std::span<const double> values, double centre);

// Squared distances of every left row to every right row on the selected
// backend. A matrix too large for this machine is refused as invalid input
// before anything is allocated; the backend's own error is passed on.
GeostatsResult<std::vector<std::vector<float>>> accelerated_squared_distances(
    const accelerator::BackendSelection& selection, const std::vector<std::vector<float>>& left,
    const std::vector<std::vector<float>>& right);

// Refuses rows x cols entries of entry_bytes each when they cannot fit in the
// machine's memory: "<what> of <rows> by <cols> entries cannot be allocated".
GeostatsStatus check_matrix_allocation(std::uint64_t rows, std::uint64_t cols, std::uint64_t entry_bytes,
                                       std::string_view what);

}  // namespace venlora::geostats
