#include "forecasting/local/piecewise/solver.hpp"

#include <algorithm>
#include <cmath>

#include "forecasting/local/algorithms/gauss_jordan.hpp"

namespace venlora::forecasting::local {

std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a, std::span<const double> b,
                                                                    std::size_t k, const PiecewiseLayout& layout,
                                                                    const PiecewiseLinearSeasonalConfig& config) {
  std::vector<double> work(a.begin(), a.end());
  std::vector<double> x(b.begin(), b.end());
  if (!gauss_jordan_solve(work.data(), k, x.data(), k)) return std::nullopt;

  const std::size_t n_cp = layout.changepoint_count;
  std::vector<signed char> constraint(layout.feature_count, 0);
  bool constrained = false;
  for (std::size_t j = 0; j < config.extra_regressors.size(); ++j) {
    auto it = config.extra_regressor_monotonic_constraints.find(config.extra_regressors[j]);
    if (it == config.extra_regressor_monotonic_constraints.end() || it->second == 0) continue;
    constraint[layout.regressor_begin + j] = static_cast<signed char>(it->second);
    constrained = true;
  }
  const double lambda = config.changepoint_l1_regularization;
  if (!constrained && !(n_cp > 0 && lambda > 0.0)) return x;

  for (int sweep = 0; sweep < 100; ++sweep) {
    double change = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      const double* row = a.data() + i * k;
      double l = row[i];
      if (!(std::fabs(l) > 1e-12) || !std::isfinite(l)) return std::nullopt;
      double w = b[i];
      for (std::size_t j = 0; j < k; ++j)
        if (j != i) w -= row[j] * x[j];
      if (i >= 2 && i < n_cp + 2) w = w > lambda ? w - lambda : (w < -lambda ? w + lambda : 0.0);
      w /= l;
      if (i < constraint.size()) {
        if (constraint[i] == 1) w = std::max(w, 0.0);
        if (constraint[i] == -1) w = std::min(w, 0.0);
      }
      double d = std::fabs(w - x[i]);
      if (d > change) change = d;  // NaN is ignored
      x[i] = w;
    }
    if (change < 1e-10) break;
  }
  return x;
}

std::optional<std::vector<double>> invert_piecewise_matrix(std::span<const double> a, std::size_t k) {
  std::vector<double> g(a.begin(), a.end());
  std::vector<double> inv(k * k, 0.0);
  for (std::size_t i = 0; i < k; ++i) inv[i * k + i] = 1.0;
  for (std::size_t d = 0; d < k; ++d) {
    std::size_t pivot = d;
    double best = std::fabs(g[d * k + d]);
    for (std::size_t r = d + 1; r < k; ++r) {
      double m = std::fabs(g[r * k + d]);
      if (m > best) {
        best = m;
        pivot = r;
      }
    }
    if (!(best >= 1e-12)) return std::nullopt;
    if (pivot != d) {
      std::swap_ranges(g.begin() + d * k, g.begin() + (d + 1) * k, g.begin() + pivot * k);
      std::swap_ranges(inv.begin() + d * k, inv.begin() + (d + 1) * k, inv.begin() + pivot * k);
    }
    double pv = g[d * k + d];
    for (std::size_t c = 0; c < k; ++c) {
      g[d * k + c] /= pv;
      inv[d * k + c] /= pv;
    }
    for (std::size_t r = 0; r < k; ++r) {
      if (r == d) continue;
      double f = g[r * k + d];
      if (f == 0.0) continue;
      for (std::size_t c = 0; c < k; ++c) {
        g[r * k + c] -= f * g[d * k + c];
        inv[r * k + c] -= f * inv[d * k + c];
      }
    }
  }
  return inv;
}

}  // namespace venlora::forecasting::local
