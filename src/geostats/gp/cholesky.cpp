#include "geostats/gp/cholesky.hpp"

#include <cmath>
#include <limits>

#include "support/number_text.hpp"

namespace venlora::geostats {

namespace {

// Row-by-row factorisation A = L L^T into l; false when a pivot is not a
// finite number above the rounding of its own computation. A pivot
// A[i][i] - sum L[i][t]^2 carries an error of up to about m units of rounding
// of A[i][i], so a singular matrix (two sites at distance 0 with no nugget)
// leaves one of that size and of either sign: taken as sound, it would answer
// with a weight set by the last bits of the sill instead of the jitter's limit.
bool factorise(const std::vector<double>& a, std::size_t m, std::vector<double>& l) {
  const double rounding = static_cast<double>(m) * std::numeric_limits<double>::epsilon();
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double s = 0.0;
      for (std::size_t t = 0; t < j; ++t) s += l[i * m + t] * l[j * m + t];
      if (j == i) {
        const double d = a[i * m + i] - s;
        if (!std::isfinite(d) || d <= 0.0 || d <= rounding * a[i * m + i]) return false;
        l[i * m + i] = std::sqrt(d);
      } else {
        l[i * m + j] = (a[i * m + j] - s) / l[j * m + j];
      }
    }
  return true;
}

}  // namespace

GeostatsResult<std::vector<double>> solve_spd_with_jitter(std::vector<double> a, std::size_t m,
                                                          const std::vector<double>& b, double scale) {
  std::vector<double> l(m * m, 0.0);
  double jitter = 0.0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      jitter = std::pow(10.0, static_cast<double>(attempt - 12)) * scale;
      for (std::size_t i = 0; i < m; ++i) a[i * m + i] += jitter;
    }
    if (!factorise(a, m, l)) continue;
    std::vector<double> z(m), x(m);
    for (std::size_t i = 0; i < m; ++i) {
      double s = 0.0;
      for (std::size_t t = 0; t < i; ++t) s += l[i * m + t] * z[t];
      z[i] = (b[i] - s) / l[i * m + i];
    }
    for (std::size_t i = m; i-- > 0;) {
      double s = 0.0;
      for (std::size_t t = i + 1; t < m; ++t) s += l[t * m + i] * x[t];
      x[i] = (z[i] - s) / l[i * m + i];
    }
    return x;
  }
  return linear_solve_failure("covariance matrix is not positive definite after jitter " + text::plain_decimal(jitter));
}

}  // namespace venlora::geostats
