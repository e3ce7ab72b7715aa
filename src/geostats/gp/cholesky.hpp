#pragma once
// Cholesky solve of a symmetric positive definite system, retried with a
// growing jitter on the diagonal.
#include <cstddef>
#include <vector>

#include "geostats/error.hpp"

namespace venlora::geostats {

// a holds the m x m matrix row by row (only its lower triangle is read) and
// is consumed: the jitter is added to its diagonal. Five attempts, the last
// four after adding 1e-11, 1e-10, 1e-9 and 1e-8 times scale (cumulatively),
// scale being the covariance's own (the sill), so that the jitter is the
// same share of the matrix in any unit of the values.
GeostatsResult<std::vector<double>> solve_spd_with_jitter(std::vector<double> a, std::size_t m,
                                                          const std::vector<double>& b, double scale);

}  // namespace venlora::geostats
