#include "forecasting/local/piecewise/solver.hpp"

#include <algorithm>
#include <cmath>

#include "forecasting/local/algorithms/gauss_jordan.hpp"

namespace venlora::forecasting::local {

namespace {

constexpr double kStoppingChange = 1e-10;
constexpr int kPlainSweeps = 100;
// Sweeps that may follow the exact minimum: one in the usual case, where the
// minimum already meets the stopping change.
constexpr int kPolishSweeps = 1000;

struct Descent {
  std::span<const double> a, b;
  std::size_t k, n_cp;
  double lambda;
  const std::vector<signed char>& constraint;

  bool penalised(std::size_t i) const { return i >= 2 && i < n_cp + 2; }
  signed char sign_rule(std::size_t i) const { return i < constraint.size() ? constraint[i] : 0; }

  // One cyclic sweep in place: the largest change met (NaN ignored), or
  // nothing on a diagonal entry that is tiny or not finite.
  std::optional<double> sweep(std::vector<double>& x) const {
    double change = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      const double* row = a.data() + i * k;
      double l = row[i];
      if (!(std::fabs(l) > 1e-12) || !std::isfinite(l)) return std::nullopt;
      double w = b[i];
      for (std::size_t j = 0; j < k; ++j)
        if (j != i) w -= row[j] * x[j];
      if (penalised(i)) w = w > lambda ? w - lambda : (w < -lambda ? w + lambda : 0.0);
      w /= l;
      if (sign_rule(i) == 1) w = std::max(w, 0.0);
      if (sign_rule(i) == -1) w = std::min(w, 0.0);
      double d = std::fabs(w - x[i]);
      if (d > change) change = d;  // NaN is ignored
      x[i] = w;
    }
    return change;
  }

  // 1/2 x'Ax - b'x + lambda sum |delta|.
  double objective(const std::vector<double>& x) const {
    double f = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      double ax = 0.0;
      for (std::size_t j = 0; j < k; ++j) ax += a[i * k + j] * x[j];
      f += x[i] * (0.5 * ax - b[i]);
      if (penalised(i)) f += lambda * std::fabs(x[i]);
    }
    return f;
  }
};

// Cholesky factor of the n x n row-major m in place (lower triangle); false
// on a pivot that is not clearly positive (m has a unit diagonal).
bool cholesky(std::vector<double>& m, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    double d = m[j * n + j];
    for (std::size_t c = 0; c < j; ++c) d -= m[j * n + c] * m[j * n + c];
    if (!(d > 1e-14)) return false;
    d = std::sqrt(d);
    m[j * n + j] = d;
    for (std::size_t r = j + 1; r < n; ++r) {
      double v = m[r * n + j];
      for (std::size_t c = 0; c < j; ++c) v -= m[r * n + c] * m[j * n + c];
      m[r * n + j] = v / d;
    }
  }
  return true;
}

// The exact minimiser of the penalised, sign-constrained quadratic by a primal
// active-set method (coordinates free to move, each penalised or constrained
// one with a fixed sign): solve the system of the free coordinates; walk
// toward that solution until a coordinate would change sign, drop it and
// solve again; once the solution keeps every sign, bring in the coordinate at
// zero whose optimality condition is broken the most. Each step lowers the
// objective, so no set repeats. The columns are scaled to a unit diagonal,
// which leaves the minimiser unchanged and keeps the systems well conditioned
// where the changepoint ramps of a long series are orders of magnitude apart.
// Starts from a point that keeps the signs and updates x in place; false when
// a system could not be solved, x then still keeping every sign and lowering
// the objective.
bool active_set_minimum(const Descent& p, std::vector<double>& x) {
  const std::size_t k = p.k;
  std::vector<double> d(k), as(k * k), bs(k), lam(k, 0.0), xs(k);
  for (std::size_t i = 0; i < k; ++i) {
    const double aii = p.a[i * k + i];
    if (!(aii > 0.0) || !std::isfinite(aii)) return false;
    d[i] = 1.0 / std::sqrt(aii);
  }
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) as[i * k + j] = p.a[i * k + j] * d[i] * d[j];
    bs[i] = p.b[i] * d[i];
    if (p.penalised(i)) lam[i] = p.lambda * d[i];
    xs[i] = x[i] / d[i];
  }
  // Active coordinates and their signs (0: free of sign).
  std::vector<char> active(k, 0);
  std::vector<double> sign(k, 0.0);
  auto restricted = [&](std::size_t i) { return p.penalised(i) || p.sign_rule(i) != 0; };
  for (std::size_t i = 0; i < k; ++i) {
    if (!restricted(i)) {
      active[i] = 1;
    } else if (xs[i] != 0.0) {
      active[i] = 1;
      sign[i] = xs[i] > 0.0 ? 1.0 : -1.0;
    }
  }
  std::vector<std::size_t> set;
  std::vector<double> m, z(k), rhs;
  const std::size_t max_steps = 20 * k + 100;
  for (std::size_t step = 0; step < max_steps; ++step) {
    set.clear();
    for (std::size_t i = 0; i < k; ++i)
      if (active[i]) set.push_back(i);
    const std::size_t n = set.size();
    std::fill(z.begin(), z.end(), 0.0);
    if (n > 0) {
      m.assign(n * n, 0.0);
      rhs.assign(n, 0.0);
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c <= r; ++c) m[r * n + c] = as[set[r] * k + set[c]];
        rhs[r] = bs[set[r]] - lam[set[r]] * sign[set[r]];
      }
      if (!cholesky(m, n)) return false;
      for (std::size_t r = 0; r < n; ++r) {
        double v = rhs[r];
        for (std::size_t c = 0; c < r; ++c) v -= m[r * n + c] * rhs[c];
        rhs[r] = v / m[r * n + r];
      }
      for (std::size_t r = n; r-- > 0;) {
        double v = rhs[r];
        for (std::size_t c = r + 1; c < n; ++c) v -= m[c * n + r] * rhs[c];
        rhs[r] = v / m[r * n + r];
      }
      for (std::size_t r = 0; r < n; ++r) z[set[r]] = rhs[r];
    }
    for (double v : z)
      if (!std::isfinite(v)) return false;

    // The first coordinate that the walk toward z would carry past zero.
    double reach = 1.0;
    std::size_t blocking = k;
    for (std::size_t i : set)
      if (sign[i] != 0.0 && sign[i] * z[i] < 0.0) {
        const double t = xs[i] / (xs[i] - z[i]);
        if (t < reach || blocking == k) {
          reach = t;
          blocking = i;
        }
      }
    if (blocking < k) {
      for (std::size_t i : set) xs[i] += reach * (z[i] - xs[i]);
      for (std::size_t i : set)
        if (i == blocking || (sign[i] != 0.0 && !(sign[i] * xs[i] > 0.0))) {
          xs[i] = 0.0;
          active[i] = 0;
          sign[i] = 0.0;
        }
      continue;
    }
    for (std::size_t i : set) xs[i] = z[i];

    // The coordinate at zero whose condition is broken the most: the slope of
    // the objective along an allowed direction, net of the penalty, is
    // negative beyond rounding.
    double worst = 0.0;
    std::size_t enter = k;
    double enter_sign = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      if (active[i]) continue;
      double g = -bs[i], size = std::fabs(bs[i]) + lam[i];
      for (std::size_t j = 0; j < k; ++j) {
        const double t = as[i * k + j] * xs[j];
        g += t;
        size += std::fabs(t);
      }
      const double tolerance = 1e-11 * size;
      const double up = -g - lam[i], down = g - lam[i];  // slopes of -objective along +e_i and -e_i
      if (p.sign_rule(i) >= 0 && up > tolerance && up > worst) {
        worst = up;
        enter = i;
        enter_sign = 1.0;
      }
      if (p.sign_rule(i) <= 0 && down > tolerance && down > worst) {
        worst = down;
        enter = i;
        enter_sign = -1.0;
      }
    }
    if (enter == k) {
      for (std::size_t i = 0; i < k; ++i) x[i] = xs[i] * d[i];
      return true;
    }
    active[enter] = 1;
    sign[enter] = enter_sign;
  }
  for (std::size_t i = 0; i < k; ++i) x[i] = xs[i] * d[i];
  return false;
}

}  // namespace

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
  const bool l1 = n_cp > 0 && lambda > 0.0;
  if (!constrained && !l1) return x;

  const Descent descent{a, b, k, n_cp, lambda, constraint};
  for (int sweep = 0; sweep < kPlainSweeps; ++sweep) {
    auto change = descent.sweep(x);
    if (!change) return std::nullopt;
    if (*change < kStoppingChange) return x;
  }
  // Sign constraints alone keep the hundred sweeps. Under the L1 penalty the
  // sweeps crawl along the strongly correlated changepoint ramps (tens of
  // thousands of sweeps on a long series), so the exact minimum is found by
  // active sets and the descent then resumes from it to its stopping change.
  if (!l1) return x;
  const std::vector<double> swept = x;
  active_set_minimum(descent, x);
  for (int sweep = 0; sweep < kPolishSweeps; ++sweep) {
    auto change = descent.sweep(x);
    if (!change) return std::nullopt;
    if (*change < kStoppingChange) break;
  }
  // Rounding aside the minimum lies below the swept point; keep the lower.
  if (!(descent.objective(x) <= descent.objective(swept))) return swept;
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
