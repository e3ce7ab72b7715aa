#include "forecasting/local/piecewise/solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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
  // A coordinate whose sign the active sets fix: penalised (with a penalty to
  // pay) or sign-constrained. Without a penalty the deltas move freely.
  bool restricted(std::size_t i) const { return (lambda > 0.0 && penalised(i)) || sign_rule(i) != 0; }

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

  // f(x) - f(y) for f = 1/2 x'Ax - b'x + lambda sum |delta|, taken as
  // (x - y)'(A(x + y)/2 - b) plus the penalties' difference. The intercept
  // carries the target's level, and f itself the level squared times the
  // length (1e21 on 2,000 rows at 1e9), whose rounding would swamp gaps of
  // hundreds; the gradient at the midpoint carries the level once and the
  // moves none, so the difference keeps the precision the level leaves.
  double objective_gap(const std::vector<double>& x, const std::vector<double>& y) const {
    double gap = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      double g = -b[i];
      for (std::size_t j = 0; j < k; ++j) g += a[i * k + j] * (0.5 * x[j] + 0.5 * y[j]);
      gap += (x[i] - y[i]) * g;
      if (penalised(i)) gap += lambda * (std::fabs(x[i]) - std::fabs(y[i]));
    }
    return gap;
  }
};

// The Cholesky factor L (L L' = the matrix of the active coordinates, taken
// in the order they joined) of a matrix with a unit diagonal, kept up to date
// as coordinates join and leave at O(n^2) each, n active coordinates.
class ActiveFactor {
 public:
  ActiveFactor(std::span<const double> m, std::size_t k) : m_(m), k_(k), l_(k * k, 0.0) {}

  const std::vector<std::size_t>& order() const { return order_; }

  // False when j's column is, to rounding, a combination of the others'.
  bool join(std::size_t j) {
    const std::size_t n = order_.size();
    double* row = l_.data() + n * k_;
    double rest = m_[j * k_ + j];
    for (std::size_t c = 0; c < n; ++c) {
      double v = m_[order_[c] * k_ + j];
      const double* lc = l_.data() + c * k_;
      for (std::size_t q = 0; q < c; ++q) v -= lc[q] * row[q];
      row[c] = v / lc[c];
      rest -= row[c] * row[c];
    }
    if (!(rest > 1e-14)) {
      std::fill(row, row + n, 0.0);
      return false;
    }
    row[n] = std::sqrt(rest);
    order_.push_back(j);
    return true;
  }

  // Drops the coordinate at position p: the rows below move up and plane
  // rotations of neighbouring columns clear what they bring above the diagonal.
  void leave(std::size_t p) {
    const std::size_t n = order_.size();
    for (std::size_t r = p; r + 1 < n; ++r) std::copy_n(l_.data() + (r + 1) * k_, r + 2, l_.data() + r * k_);
    std::fill_n(l_.data() + (n - 1) * k_, k_, 0.0);
    for (std::size_t c = p; c + 1 < n; ++c) {
      const double a = l_[c * k_ + c], b = l_[c * k_ + c + 1];
      const double h = std::hypot(a, b);
      const double cs = a / h, sn = b / h;
      for (std::size_t r = c; r + 1 < n; ++r) {
        double& x = l_[r * k_ + c];
        double& y = l_[r * k_ + c + 1];
        const double u = cs * x + sn * y, v = cs * y - sn * x;
        x = u;
        y = v;
      }
      l_[c * k_ + c + 1] = 0.0;
    }
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(p));
  }

  // Solves L L' v = rhs in place (rhs in the factor's order).
  void solve(std::vector<double>& v) const {
    const std::size_t n = order_.size();
    for (std::size_t r = 0; r < n; ++r) {
      const double* lr = l_.data() + r * k_;
      double t = v[r];
      for (std::size_t c = 0; c < r; ++c) t -= lr[c] * v[c];
      v[r] = t / lr[r];
    }
    for (std::size_t r = n; r-- > 0;) {
      double t = v[r];
      for (std::size_t c = r + 1; c < n; ++c) t -= l_[c * k_ + r] * v[c];
      v[r] = t / l_[r * k_ + r];
    }
  }

 private:
  std::span<const double> m_;
  std::size_t k_;
  std::vector<double> l_;
  std::vector<std::size_t> order_;
};

// The exact minimiser of the penalised, sign-constrained quadratic by a primal
// active-set method (coordinates free to move, each penalised or constrained
// one with a fixed sign): solve the system of the free coordinates; walk
// toward that solution until a coordinate would change sign, drop it and
// solve again; once the solution keeps every sign, bring in the coordinate at
// zero whose optimality condition is broken the most. Each step lowers the
// objective, so no set repeats. The columns are scaled to a unit diagonal,
// which leaves the minimiser unchanged and keeps the systems well conditioned
// where the changepoint ramps of a long series differ in size by orders of
// magnitude.
// Starts from a point that keeps the signs and updates x in place; false when
// a system could not be solved or the steps ran out, x then still keeping
// every sign and lowering the objective.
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
  auto write_back = [&] {
    for (std::size_t i = 0; i < k; ++i) x[i] = xs[i] * d[i];
  };
  // Active coordinates and their signs (0: free of sign).
  std::vector<char> active(k, 0);
  std::vector<double> sign(k, 0.0);
  ActiveFactor factor(as, k);
  for (std::size_t i = 0; i < k; ++i) {
    const bool restricted = p.restricted(i);
    if (restricted && xs[i] == 0.0) continue;
    if (!factor.join(i)) return false;
    active[i] = 1;
    if (restricted) sign[i] = xs[i] > 0.0 ? 1.0 : -1.0;
  }
  std::vector<double> z;
  const std::size_t max_steps = 4 * k + 100;
  for (std::size_t step = 0; step < max_steps; ++step) {
    const auto& order = factor.order();
    const std::size_t n = order.size();
    z.resize(n);
    for (std::size_t r = 0; r < n; ++r) z[r] = bs[order[r]] - lam[order[r]] * sign[order[r]];
    factor.solve(z);
    for (double v : z)
      if (!std::isfinite(v)) {
        write_back();
        return false;
      }

    // The first coordinate that the walk toward z would carry past zero.
    double reach = 1.0;
    std::size_t blocking = n;
    for (std::size_t r = 0; r < n; ++r) {
      const std::size_t i = order[r];
      if (sign[i] != 0.0 && sign[i] * z[r] < 0.0) {
        const double t = xs[i] / (xs[i] - z[r]);
        if (blocking == n || t < reach) {
          reach = t;
          blocking = r;
        }
      }
    }
    if (blocking < n) {
      for (std::size_t r = 0; r < n; ++r) xs[order[r]] += reach * (z[r] - xs[order[r]]);
      for (std::size_t r = n; r-- > 0;) {
        const std::size_t i = order[r];
        if (r == blocking || (sign[i] != 0.0 && !(sign[i] * xs[i] > 0.0))) {
          xs[i] = 0.0;
          active[i] = 0;
          sign[i] = 0.0;
          factor.leave(r);
        }
      }
      continue;
    }
    for (std::size_t r = 0; r < n; ++r) xs[order[r]] = z[r];

    // The coordinate at zero whose condition is broken the most: the slope of
    // the objective along an allowed direction, net of the penalty, is
    // negative beyond rounding.
    double worst = 0.0;
    std::size_t enter = k;
    const double rounding = std::numeric_limits<double>::epsilon();
    double enter_sign = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      if (active[i]) continue;
      // The test's scale is the terms net of the target's level: b_i and the
      // intercept's term (column 0) carry it and cancel each other, and 1e-11
      // of them would pass a broken condition far from zero. A slope within
      // one rounding of its terms' total size (which does carry the level)
      // is noise all the same.
      double g = -bs[i], size = std::fabs(bs[i]) + lam[i], net = lam[i];
      for (std::size_t j = 0; j < k; ++j) {
        const double t = as[i * k + j] * xs[j];
        g += t;
        size += std::fabs(t);
        if (j > 0) net += std::fabs(t);
      }
      net += std::fabs(as[i * k] * xs[0] - bs[i]);
      const double tolerance = 1e-11 * net + rounding * size;
      const double up = -g - lam[i], down = g - lam[i];  // descent rates along +e_i and -e_i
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
      write_back();
      return true;
    }
    if (!factor.join(enter)) {
      write_back();
      return false;
    }
    active[enter] = 1;
    sign[enter] = p.restricted(enter) ? enter_sign : 0.0;
  }
  write_back();
  return false;
}

}  // namespace

namespace {

enum class ColumnJudgement { kUntested, kIndependent, kDependent };

// The centred entries, formed from the raw sums, carry their rounding: the
// tolerance times how many times a column's raw sum of squares holds its
// centred one. The sums decide dependence only while that stays below this
// share of a column's own spread, so a column that differs from the others by
// 1e-6 of it (a remainder of 1e-12) is never taken for a copy.
constexpr double kJudgeableRounding = 2e-13;

// Columns 1 .. k-1 of the normal matrix centred about their means (the
// Schur complement of the intercept) and scaled to a unit diagonal.
struct CentredSystem {
  std::size_t m = 0;
  std::vector<double> c;  // m x m
  std::vector<double> d;  // 1 / sqrt(centred diagonal), 0 where it is not positive
  double tolerance = 0.0;
};

ColumnJudgement judge_piecewise_columns(std::span<const double> a, std::size_t k, std::span<const double> ridge,
                                        CentredSystem& sys) {
  std::vector<char> tested(k, 0);
  bool any = false;
  for (std::size_t j = 1; j < k && j < ridge.size(); ++j)
    if (ridge[j] == 0.0) tested[j] = 1, any = true;
  const double a00 = k > 0 ? a[0] : 0.0;
  if (!any || !(a00 > 0.0) || !std::isfinite(a00)) return ColumnJudgement::kUntested;
  sys.tolerance = static_cast<double>(k + 1) * 0x1.0p-52;
  const std::size_t m = sys.m = k - 1;
  sys.c.assign(m * m, 0.0);
  sys.d.assign(m, 0.0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) sys.c[i * m + j] = a[(i + 1) * k + j + 1] - a[i + 1] * (a[j + 1] / a00);
  // How much of each column's raw sum of squares is its level: the centred
  // entries, formed from the raw sums, carry that many roundings of their own.
  std::vector<double> level(m, 1.0);
  for (std::size_t i = 0; i < m; ++i) {
    const double own = sys.c[i * m + i];
    // Varying less than that about its mean, the column repeats the intercept
    // as far as the raw sums can tell; whether it does is left to the plain
    // solve, as it was (a regressor taken as given at + 1e9 still spreads).
    const double raw = a[(i + 1) * k + i + 1];
    if (tested[i + 1] && raw == 0.0) return ColumnJudgement::kDependent;  // a column of zeros
    if (tested[i + 1] && !(own > sys.tolerance * raw)) return ColumnJudgement::kUntested;
    if (own > 0.0 && std::isfinite(own)) {
      sys.d[i] = 1.0 / std::sqrt(own);
      level[i] = std::max(1.0, raw / own);
    }
    if (tested[i + 1] && !(level[i] * sys.tolerance <= kJudgeableRounding)) return ColumnJudgement::kUntested;
  }
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) sys.c[i * m + j] *= sys.d[i] * sys.d[j];
  // Symmetric elimination in column order, on a copy; a column that is itself
  // dependent (or left out of the scaling) takes nothing from the later ones.
  std::vector<double> e = sys.c;
  double widest_level = 1.0;
  for (std::size_t j = 0; j < m; ++j) {
    const double rest = e[j * m + j];
    if (sys.d[j] > 0.0) widest_level = std::max(widest_level, level[j]);
    const bool sound = sys.d[j] > 0.0 && rest > sys.tolerance && std::isfinite(rest);
    if (tested[j + 1] && !(sys.d[j] > 0.0 && rest > sys.tolerance * widest_level && std::isfinite(rest))) {
      // Where the raw sums hold the columns far from zero (a regressor taken as
      // given at + 1e7), their rounding outweighs a copy's remainder: the sums
      // cannot tell, and the system is left to the plain solve, as it was.
      if (!(widest_level * sys.tolerance <= kJudgeableRounding)) return ColumnJudgement::kUntested;
      return ColumnJudgement::kDependent;
    }
    if (!sound) continue;
    for (std::size_t i = j + 1; i < m; ++i) {
      const double f = e[j * m + i] / rest;  // the upper triangle carries the updates
      if (f == 0.0) continue;
      for (std::size_t l = i; l < m; ++l) e[i * m + l] -= f * e[j * m + l];
    }
  }
  return ColumnJudgement::kIndependent;
}

// The solution through the centred, scaled system, the intercept recovered
// from the means; for a system whose columns are independent on their own
// scales but whose raw pivots fall below the absolute floor.
std::optional<std::vector<double>> solve_centred_piecewise(const CentredSystem& sys, std::span<const double> a,
                                                           std::span<const double> b, std::size_t k) {
  const std::size_t m = sys.m;
  const double a00 = a[0];
  std::vector<double> c = sys.c, y(m);
  for (std::size_t j = 0; j < m; ++j) {
    if (!(sys.d[j] > 0.0)) return std::nullopt;
    y[j] = (b[j + 1] - a[j + 1] * (b[0] / a00)) * sys.d[j];
  }
  if (!gauss_jordan_solve(c.data(), m, y.data(), m, sys.tolerance)) return std::nullopt;
  std::vector<double> x(k);
  double rest = b[0];
  for (std::size_t j = 0; j < m; ++j) {
    x[j + 1] = y[j] * sys.d[j];
    rest -= a[j + 1] * x[j + 1];
  }
  x[0] = rest / a00;
  for (double v : x)
    if (!std::isfinite(v)) return std::nullopt;
  return x;
}

}  // namespace

bool piecewise_columns_dependent(std::span<const double> a, std::size_t k, std::span<const double> ridge) {
  CentredSystem sys;
  return judge_piecewise_columns(a, k, ridge, sys) == ColumnJudgement::kDependent;
}

std::optional<std::vector<double>> solve_piecewise_normal_equations(std::span<const double> a, std::span<const double> b,
                                                                    std::size_t k, const PiecewiseLayout& layout,
                                                                    const PiecewiseLinearSeasonalConfig& config,
                                                                    double stop_scale, std::span<const double> ridge) {
  // Partial pivoting on a symmetric system takes another row's larger entry
  // once a near-copy's own remaining diagonal is rounding, so such a column
  // would pass any absolute pivot floor in some orders; it is judged on its
  // own scale first.
  CentredSystem centred;
  const ColumnJudgement judged = judge_piecewise_columns(a, k, ridge, centred);
  if (judged == ColumnJudgement::kDependent) return std::nullopt;
  std::vector<double> work(a.begin(), a.end());
  std::vector<double> x(b.begin(), b.end());
  if (!gauss_jordan_solve(work.data(), k, x.data(), k)) {
    // Columns that are independent on their own scales may still meet the
    // absolute floor in the raw system (a rounding-sized pivot in some column
    // orders only, or a regressor in small units); they are solved where the
    // floor is relative.
    if (judged != ColumnJudgement::kIndependent) return std::nullopt;
    auto centred_x = solve_centred_piecewise(centred, a, b, k);
    if (!centred_x) return std::nullopt;
    x = std::move(*centred_x);
  }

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
  const double stopping_change = kStoppingChange * stop_scale;
  for (int sweep = 0; sweep < kPlainSweeps; ++sweep) {
    auto change = descent.sweep(x);
    if (!change) return std::nullopt;
    if (*change < stopping_change) return x;
  }
  // The sweeps crawl along the strongly correlated changepoint ramps (tens of
  // thousands of sweeps on a long series, under the L1 penalty or with a
  // sign-constrained regressor that moves with the trend), so the exact
  // minimum is found by active sets and the descent then resumes from it to
  // its stopping change.
  const std::vector<double> swept = x;
  active_set_minimum(descent, x);
  for (int sweep = 0; sweep < kPolishSweeps; ++sweep) {
    auto change = descent.sweep(x);
    if (!change) return std::nullopt;
    if (*change < stopping_change) break;
  }
  // Rounding aside the minimum lies below the swept point; keep the lower.
  if (!(descent.objective_gap(x, swept) <= 0.0)) return swept;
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
