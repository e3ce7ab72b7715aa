#pragma once
// Small helpers of the graph transformer's training outside the tape: ranks
// in IEEE total order, gradient clipping by norm, and the spatial-shift
// division of the seasonal cycle into contiguous expert segments.
#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

// Each value's position when sorted in IEEE total order, ties by index.
std::vector<std::uint64_t> rank_positions(std::span<const double> values);

// Scales the vector to norm 3 when its norm exceeds 3 (a NaN norm leaves it).
void clip_gradient_norm(std::span<double> gradient);

// Kendall's tau of two rank profiles (0 for unequal or short profiles), in
// O(n log n); the refusal of a cancelled run when it is stopped.
GeoStResult<double> kendall_tau(std::span<const std::uint64_t> u, std::span<const std::uint64_t> v);

// The segment (0 .. K-1) of every phase 0 .. period-1, K = max(1, min(period,
// max_segments)), cutting the cycle where phases rank the nodes alike. Its
// tables, quadratic in the period, are refused beyond the machine's memory.
GeoStResult<std::vector<std::uint64_t>> spatial_shift_graph_division(const Rows& rows, std::uint64_t count,
                                                                     std::uint64_t period,
                                                                     std::uint64_t max_segments);

}  // namespace venlora::geo_st
