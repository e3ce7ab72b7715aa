/*
 * Moves its by-value matrix and right-hand side into the shared Gauss-Jordan routine, leaving a
 * caller's named arguments intact.
 */
#include "geo_st/graph/solver.hpp"

#include "support/linalg/gauss_jordan.hpp"

namespace venlora::geo_st {

std::vector<double> solve_dense_system(std::vector<std::vector<double>> a, std::vector<double> b) {
  return linalg::solve_gauss_jordan(std::move(a), std::move(b), {.skip_zero_multipliers = true});
}

}  // namespace venlora::geo_st
