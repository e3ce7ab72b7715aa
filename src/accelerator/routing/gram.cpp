/*
 * Estimates how badly a symmetric system is conditioned and compares the error expected from
 * single precision with a fixed bound. The matrix is scaled to a unit diagonal and factored by
 * Cholesky in double, and triangular solves with that factor then estimate the norm of its
 * inverse. Input that cannot be factored yields infinity, which fails the final comparison.
 */
#include "accelerator/routing/gram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace venlora::accelerator {
namespace {

constexpr double kInfiniteCondition = std::numeric_limits<double>::infinity();

// Solves L L^T x = b in place with the lower factor `l` (order x order).
void cholesky_solve_in_place(const std::vector<double>& l, std::size_t n, std::vector<double>& x) {
  // Forward substitution with L, then backward with its transpose, read from the same lower half
  // as l[k * n + i]. Each x[i] is overwritten only once its right-hand side has been used.
  for (std::size_t i = 0; i < n; ++i) {
    double s = x[i];
    for (std::size_t k = 0; k < i; ++k) s -= l[i * n + k] * x[k];
    x[i] = s / l[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = x[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l[k * n + i] * x[k];
    x[i] = s / l[i * n + i];
  }
}

double norm_1(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += std::fabs(x);
  return s;
}

// The 1-norm of A^-1 for symmetric A = L L^T, estimated by Hager's method
// with Higham's alternating test vector: a few solves instead of the inverse.
double inverse_norm_1_estimate(const std::vector<double>& l, std::size_t n) {
  std::vector<double> x(n, 1.0 / static_cast<double>(n)), y, z;
  double estimate = 0.0;
  // n is no valid column, so the first pass cannot mistake its choice for a repeat.
  std::size_t last = n;
  for (int iteration = 0; iteration < 5; ++iteration) {
    y = x;
    cholesky_solve_in_place(l, n, y);
    estimate = std::max(estimate, norm_1(y));
    z.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) z[i] = y[i] >= 0.0 ? 1.0 : -1.0;
    // The matrix is symmetric, so the same solve serves for the transposed step of the method.
    cholesky_solve_in_place(l, n, z);
    std::size_t j = 0;
    for (std::size_t i = 1; i < n; ++i)
      if (std::fabs(z[i]) > std::fabs(z[j])) j = i;
    double zx = 0.0;
    for (std::size_t i = 0; i < n; ++i) zx += z[i] * x[i];
    // Stops when no unit vector promises a larger result or the same column comes up again.
    if (std::fabs(z[j]) <= zx || j == last) break;
    last = j;
    x.assign(n, 0.0);
    x[j] = 1.0;
  }
  std::vector<double> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    // For n = 3 this gives 1, -1.5, 2; the test on n avoids dividing by zero for a single unknown.
    b[i] = sign * (1.0 + (n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0));
  }
  cholesky_solve_in_place(l, n, b);
  // For n > 1 the entries of b sum to 3n/2 in size, which this factor divides out. With unit
  // diagonal and off-diagonal 1/3, the loop stops at 0.75 while this vector finds 1.5, the true
  // norm.
  return std::max(estimate, 2.0 * norm_1(b) / (3.0 * static_cast<double>(n)));
}

}  // namespace

double equilibrated_condition(std::span<const double> gram, std::size_t order) {
  const std::size_t n = order;
  if (n == 0) return 1.0;
  if (gram.size() != n * n) return kInfiniteCondition;
  std::vector<double> scale(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double d = gram[i * n + i];
    // Written as a negation so that NaN is rejected too.
    if (!(d > 0.0) || !std::isfinite(d)) return kInfiniteCondition;
    scale[i] = 1.0 / std::sqrt(d);
  }
  std::vector<double> c(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const double g = gram[i * n + j];
      // Both halves are checked, although only the lower one supplies values.
      if (!std::isfinite(g)) return kInfiniteCondition;
      // The upper triangle as the lower one, so a device's asymmetric
      // rounding cannot make the test depend on which half it reads.
      c[i * n + j] = (i >= j ? g : gram[j * n + i]) * scale[i] * scale[j];
    }
  double norm = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    double column = 0.0;
    for (std::size_t i = 0; i < n; ++i) column += std::fabs(c[i * n + j]);
    norm = std::max(norm, column);
  }
  std::vector<double> l(n * n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double d = c[j * n + j];
    for (std::size_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
    // A pivot that is not positive means the matrix is not positive definite to double precision,
    // so no factor exists to solve with.
    if (!(d > 0.0)) return kInfiniteCondition;
    const double root = std::sqrt(d);
    l[j * n + j] = root;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = c[i * n + j];
      for (std::size_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = s / root;
    }
  }
  const double condition = norm * inverse_norm_1_estimate(l, n);
  return std::isfinite(condition) ? condition : kInfiniteCondition;
}

bool single_precision_gram_holds(std::span<const double> gram, std::size_t order, std::size_t rows) {
  constexpr double kSingleRounding = 0x1p-24;
  // Zero rows count as one. At condition 1000, 10000 rows give about 0.006, within the bound of
  // 0.0078; 40000 rows give about 0.012 and fail.
  const double growth = std::sqrt(static_cast<double>(std::max<std::size_t>(rows, 1)));
  return equilibrated_condition(gram, order) * kSingleRounding * growth <= kSinglePrecisionSolveBound;
}

}  // namespace venlora::accelerator
