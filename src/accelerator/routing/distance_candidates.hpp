#pragma once
// Exact neighbours from a single-precision distance matrix. The squared
// distances of run_pairwise_squared_distances are expanded as
// |a|^2 - 2ab + |b|^2 in 32 bits, so two candidates closer together than that
// rounding come out in either order, or tied where they are not. A bound on
// the rounding says which candidates the device cannot tell apart; the caller
// ranks those few again from its own 64-bit rows.
#include <cstddef>
#include <span>
#include <vector>

namespace venlora::accelerator {

// The squared Euclidean length of a row in double.
double squared_norm(std::span<const double> row);

// How far a squared distance from run_pairwise_squared_distances can sit from
// the exact squared distance of the double rows a and b rounded into its
// inputs, given |a|^2, |b|^2 and the row width: the rounding of the inputs,
// of the norms and of the product's terms, each within a few units of 2^-24 of
// |a|^2 + |b|^2, taken with a wide margin, plus an absolute term for results
// in the subnormal range.
double narrowed_squared_distance_bound(double left_norm, double right_norm, std::size_t width);

// The positions j of one row of device squared distances (query a against the
// rows b_j) whose exact squared distance may be among the k smallest: every j
// with row[j] - bound_j <= u, where u is the k-th smallest row[i] + bound_i, and
// every j whose device value is not finite. Ascending; all positions where
// k >= the row's length.
std::vector<std::size_t> nearest_candidates(std::span<const float> row, double left_norm,
                                            std::span<const double> right_norms, std::size_t width, std::size_t k);

}  // namespace venlora::accelerator
