#include "core/tree/linear_leaf.hpp"

#include <cmath>

#include <fmt/format.h>

namespace venlora::core {

CoreResult<LinearLeafModel> fit_linear_leaf(std::span<const std::vector<double>> x, std::span<const double> y,
                                            std::span<const double> w, std::vector<std::uint64_t> features,
                                            double lambda) {
  if (x.size() != y.size() || x.size() != w.size())
    return invalid_input("X, y, and weights must have the same row count");
  if (x.empty()) return invalid_input("linear leaf fit requires at least one row");
  if (!std::isfinite(lambda) || lambda < 0.0) return invalid_input("lambda_l2 must be finite and non-negative");

  const std::size_t p = features.size();
  const std::size_t n = p + 1;
  std::vector<double> a(n * n, 0.0), b(n, 0.0), z(n, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(y[i]) || !std::isfinite(w[i]) || w[i] < 0.0)
      return invalid_input("targets and weights must be finite, with non-negative weights");
    z[0] = 1.0;
    for (std::size_t k = 0; k < p; ++k) {
      std::uint64_t f = features[k];
      if (f >= x[i].size()) return invalid_input(fmt::format("feature index {} is out of bounds", f));
      double v = x[i][f];
      if (!std::isfinite(v)) return invalid_input("linear leaf features must be finite");
      z[k + 1] = v;
    }
    for (std::size_t k = 0; k < n; ++k) {
      b[k] += z[k] * w[i] * y[i];
      double zkw = z[k] * w[i];
      for (std::size_t l = 0; l < n; ++l) a[k * n + l] += zkw * z[l];
    }
  }
  for (std::size_t k = 1; k < n; ++k) a[k * n + k] += lambda;

  for (std::size_t c = 0; c < n; ++c) {
    std::size_t r = c;
    double best = std::fabs(a[c * n + c]);
    for (std::size_t j = c + 1; j < n; ++j) {
      double m = std::fabs(a[j * n + c]);
      if (m >= best) {
        best = m;
        r = j;
      }
    }
    if (best < 1e-12) a[c * n + c] += 1e-9;
    if (r != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[r * n + k]);
      std::swap(b[c], b[r]);
    }
    if (std::fabs(a[c * n + c]) < 1e-15) return invalid_input("linear system is singular");
    for (std::size_t j = c + 1; j < n; ++j) {
      double factor = a[j * n + c] / a[c * n + c];
      for (std::size_t k = c; k < n; ++k) a[j * n + k] -= factor * a[c * n + k];
      b[j] -= factor * b[c];
    }
  }
  std::vector<double> beta(n, 0.0);
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t m = k + 1; m < n; ++m) s -= a[k * n + m] * beta[m];
    beta[k] = s / a[k * n + k];
  }
  LinearLeafModel model;
  model.intercept = beta[0];
  model.coefficients.assign(beta.begin() + 1, beta.end());
  model.features = std::move(features);
  return model;
}

}  // namespace venlora::core
