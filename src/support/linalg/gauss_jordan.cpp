/*
 * Clears each usable pivot column both above and below the diagonal, working on its own copies of
 * a and b, so b becomes the solution without back substitution.
 */
#include "support/linalg/gauss_jordan.hpp"

#include <cmath>
#include <utility>

namespace venlora::linalg {

std::vector<double> solve_gauss_jordan(std::vector<std::vector<double>> a, std::vector<double> b,
                                       GaussJordanOptions options) {
  const std::size_t p = b.size();
  for (std::size_t i = 0; i < p; ++i) {
    // Ties keep the earliest row.
    std::size_t pivot = i;
    for (std::size_t r = i + 1; r < p; ++r)
      if (std::fabs(a[r][i]) > std::fabs(a[pivot][i])) pivot = r;
    if (pivot != i) {
      std::swap(a[i], a[pivot]);
      std::swap(b[i], b[pivot]);
    }
    // Copied because the first division below turns a[i][i] into 1.
    const double d = a[i][i];
    if (std::fabs(d) < 1e-12) continue;
    for (std::size_t k = i; k < p; ++k) a[i][k] /= d;
    b[i] /= d;
    const std::vector<double>& row = a[i];
    for (std::size_t j = 0; j < p; ++j) {
      if (j == i) continue;
      // Copied because the update at k = i overwrites a[j][i], while later columns and b[j] still
      // need the multiplier.
      const double f = a[j][i];
      if (options.skip_zero_multipliers && f == 0.0) continue;
      if (std::fabs(f) < options.skip_multipliers_below) continue;
      for (std::size_t k = i; k < p; ++k) a[j][k] -= row[k] * f;
      b[j] -= f * b[i];
    }
  }
  return b;
}

}  // namespace venlora::linalg
