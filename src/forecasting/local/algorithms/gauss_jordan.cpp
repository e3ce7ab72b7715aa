/*
 * Reduces the matrix column by column to the identity and applies the same row operations to the
 * right-hand side, so no back substitution follows.
 */
#include "forecasting/local/algorithms/gauss_jordan.hpp"

#include <cmath>
#include <utility>

namespace venlora::forecasting::local {

bool gauss_jordan_solve(double* a, std::size_t stride, double* b, std::size_t n, double min_pivot) {
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t pivot = j;
    double best = std::fabs(a[j * stride + j]);
    for (std::size_t r = j + 1; r < n; ++r) {
      double m = std::fabs(a[r * stride + j]);
      if (m > best) {  // strictly larger: the first maximum wins ties
        best = m;
        pivot = r;
      }
    }
    // Written negated so that a NaN on the diagonal, which no later row can displace in the
    // comparison above, also fails.
    if (!(best >= min_pivot)) return false;
    if (pivot != j) {
      for (std::size_t c = j; c < n; ++c) std::swap(a[j * stride + c], a[pivot * stride + c]);
      std::swap(b[j], b[pivot]);
    }
    double* row_j = a + j * stride;
    double pv = row_j[j];
    for (std::size_t c = j; c < n; ++c) row_j[c] /= pv;
    b[j] /= pv;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == j) continue;
      double* row_r = a + r * stride;
      // Copied before the inner loop, whose first step overwrites row_r[j].
      double factor = row_r[j];
      for (std::size_t c = j; c < n; ++c) row_r[c] -= factor * row_j[c];
      b[r] -= factor * b[j];
    }
  }
  return true;
}

}  // namespace venlora::forecasting::local
