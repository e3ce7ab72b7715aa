#include "core/tree/linear_leaf.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace venlora::core {

namespace {

// A column whose weighted spread about its mean is at most this share of
// its level varies by a few thousand units in the last place: rounding
// noise of a constant, not something to fit a slope on.
constexpr double kNoiseSpread = 9.094947017729282e-13;  // 2^-40

// Where the normal-equation solve stopped: at the column whose pivot fell
// below the floor, or at a column kept off the floor that reached it.
struct LeafSolveStop {
  std::size_t column = 0;
  bool kept_off_floor = false;
};

// Gaussian elimination with partial pivoting on copies of a and b, writing
// the solution into beta; returns the column whose pivot falls below the
// floor instead, if one does. A column marked in off_floor (if given) stops
// the solve where the floor would be added to it.
std::optional<LeafSolveStop> solve_normal_equations(std::vector<double> a, std::vector<double> b, std::size_t n,
                                                    std::vector<double>& beta, const std::vector<bool>* off_floor) {
  // Each column's own scale: a power of two within a factor 2 of the root of
  // its diagonal entry (1 where there is none). Entry (r, c) is measured in
  // row r's scale times column c's, so the pivot choice and the floors below
  // are the same in any unit of the columns, and to the bit for a unit that
  // is a power of two.
  std::vector<double> column_scale(n, 1.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double d = a[k * n + k];
    if (d > 0.0 && std::isfinite(d))
      column_scale[k] = std::ldexp(1.0, static_cast<int>(std::floor(std::ilogb(d) / 2.0)));
  }
  // The scale of the column each row came from, exchanged with the rows.
  std::vector<double> row_scale = column_scale;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t r = c;
    double best = std::fabs(a[c * n + c]) / row_scale[c];
    for (std::size_t j = c + 1; j < n; ++j) {
      double m = std::fabs(a[j * n + c]) / row_scale[j];
      if (m >= best) {
        best = m;
        r = j;
      }
    }
    if (best < 1e-12 * column_scale[c]) {
      if (off_floor && (*off_floor)[c]) return LeafSolveStop{c, true};
      a[c * n + c] += 1e-9 * (row_scale[c] * column_scale[c]);
    }
    if (r != c) {
      for (std::size_t k = 0; k < n; ++k) std::swap(a[c * n + k], a[r * n + k]);
      std::swap(b[c], b[r]);
      std::swap(row_scale[c], row_scale[r]);
    }
    if (std::fabs(a[c * n + c]) < 1e-15 * (row_scale[c] * column_scale[c])) return LeafSolveStop{c, false};
    for (std::size_t j = c + 1; j < n; ++j) {
      double factor = a[j * n + c] / a[c * n + c];
      for (std::size_t k = c; k < n; ++k) a[j * n + k] -= factor * a[c * n + k];
      b[j] -= factor * b[c];
    }
  }
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t m = k + 1; m < n; ++m) s -= a[k * n + m] * beta[m];
    beta[k] = s / a[k * n + k];
  }
  return std::nullopt;
}

constexpr std::size_t kNoPivotRow = static_cast<std::size_t>(-1);

// The Householder factors of a leaf's intercept and centred columns (each
// scaled by the power of two that takes its largest magnitude to [1, 2)),
// weighted rows only; columns left out by the test keep no pivot row.
struct LeafReflections {
  std::size_t m = 0;                 // weighted rows
  std::vector<double> q;             // column-major; above its pivot row a column holds the triangle's entries
  std::vector<int> exponent;         // each column's scale, 2^exponent
  std::vector<double> diagonal;      // each kept column's diagonal entry of the triangle
  std::vector<std::size_t> pivot_row;
  std::vector<double> target;        // the centred, weighted, scaled target, reflected
  double target_mean = 0.0;
  int target_exponent = 0;
  bool complete = false;             // every column not left out is factored, the target finite
  bool below_floor = false;          // a kept column's remainder lies below the normal equations' floor
};

// Marks the columns (1 .. p of the solve) that the columns kept before them
// already give to rounding: a Householder factorisation of the weighted rows
// of the intercept and the centred columns, each column scaled to a largest
// magnitude of 1, in the columns' order. What is left of a column once the
// reflections of the kept columns before it are applied is the root of its
// own remaining diagonal entry in the normal equations (its Schur complement),
// but formed from the rows, so it carries the rounding of the values rather
// than that of sums of n products, which at a near-copy is larger than what
// the column adds. Partial pivoting cannot see such a column: its remaining
// diagonal is rounding while its row still holds larger entries. A column
// whose remainder is within 64 (p + 1) 2^-52 of its own square (the relative
// floor of the spatial regressions' centred solve) is dependent: a relative
// difference of 1e-7 from the columns before it counts, one of 1e-6 does not.
// The factors are kept (with the centred, weighted target reflected alike)
// so that the leaf can be solved from them where the normal equations
// cannot resolve a column the test keeps. Returns whether any was marked.
bool mark_near_dependent_columns(std::span<const std::vector<double>> x, std::span<const double> y,
                                 std::span<const double> w, std::span<const std::uint64_t> features,
                                 std::span<const double> mean, std::vector<bool>& flat, LeafReflections& factors) {
  const std::size_t p = features.size();
  const std::size_t n = p + 1;
  factors = LeafReflections{};
  double largest_weight = 0.0;
  std::size_t m = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (w[i] > 0.0) {
      largest_weight = std::max(largest_weight, w[i]);
      ++m;
    }
  if (m == 0) return false;
  // Column-major: column k holds the m weighted rows' values.
  std::vector<double>& q = factors.q;
  q.assign(n * m, 0.0);
  std::vector<double> root(m, 0.0);
  std::size_t row = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (w[i] > 0.0) root[row++] = std::sqrt(w[i] / largest_weight);
  factors.exponent.assign(n, 0);
  std::vector<bool> tested(n, false);
  bool complete = true;
  for (std::size_t k = 1; k < n; ++k) {
    if (flat[k]) continue;
    double largest = 0.0;
    for (std::size_t i = 0, r = 0; i < x.size(); ++i)
      if (w[i] > 0.0) {
        const double v = x[i][features[k - 1]] - mean[k - 1];
        q[k * m + r++] = v;
        largest = std::max(largest, std::fabs(v));
      }
    // A centred value that overflows leaves the column to the solve's own floors.
    if (!(largest > 0.0) || !std::isfinite(largest)) {
      complete = false;
      continue;
    }
    factors.exponent[k] = -std::ilogb(largest);
    const double unit = std::ldexp(1.0, -std::ilogb(largest));
    for (std::size_t r = 0; r < m; ++r) q[k * m + r] = q[k * m + r] * unit * root[r];
    tested[k] = true;
  }
  for (std::size_t r = 0; r < m; ++r) q[r] = root[r];
  tested[0] = true;
  // The target centred on its weighted mean and scaled as the columns are.
  std::vector<double>& t = factors.target;
  t.assign(m, 0.0);
  {
    double sum_wy = 0.0, sum_w = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (w[i] > 0.0) {
        sum_wy += w[i] * y[i];
        sum_w += w[i];
      }
    factors.target_mean = sum_wy / sum_w;
    if (!std::isfinite(factors.target_mean)) complete = false;
    double largest = 0.0;
    for (std::size_t i = 0, r = 0; i < x.size(); ++i)
      if (w[i] > 0.0) {
        t[r] = y[i] - factors.target_mean;
        largest = std::max(largest, std::fabs(t[r++]));
      }
    if (!std::isfinite(largest)) complete = false;
    if (largest > 0.0 && std::isfinite(largest)) {
      factors.target_exponent = -std::ilogb(largest);
      const double unit = std::ldexp(1.0, factors.target_exponent);
      for (std::size_t r = 0; r < m; ++r) t[r] = t[r] * unit * root[r];
    }
  }
  factors.diagonal.assign(n, 0.0);
  factors.pivot_row.assign(n, kNoPivotRow);
  const double tolerance = static_cast<double>(n) * 0x1p-52 * 64.0;
  bool marked = false;
  std::size_t rank = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!tested[k]) continue;
    double* col = q.data() + k * m;
    double whole = 0.0, tail = 0.0;
    for (std::size_t r = 0; r < m; ++r) whole += col[r] * col[r];
    for (std::size_t r = rank; r < m; ++r) tail += col[r] * col[r];
    if (k > 0 && !(tail > tolerance * whole)) {
      flat[k] = marked = true;
      continue;
    }
    // Kept, but its own remaining diagonal in the normal equations would lie
    // below their floor, where their sums' rounding is a share of it.
    if (k > 0 && tail < 1e-12 * whole) factors.below_floor = true;
    if (rank == m) {
      complete = false;
      continue;
    }
    // The reflection that takes the column's tail onto its first entry.
    const double head = col[rank];
    const double alpha = head >= 0.0 ? -std::sqrt(tail) : std::sqrt(tail);
    col[rank] = head - alpha;
    const double v_squares = tail - head * head + col[rank] * col[rank];
    if (!(v_squares > 0.0)) {
      complete = false;
      continue;
    }
    for (std::size_t j = k + 1; j < n; ++j) {
      if (!tested[j]) continue;
      double* other = q.data() + j * m;
      double dot = 0.0;
      for (std::size_t r = rank; r < m; ++r) dot += col[r] * other[r];
      const double factor = 2.0 * dot / v_squares;
      for (std::size_t r = rank; r < m; ++r) other[r] -= factor * col[r];
    }
    double dot = 0.0;
    for (std::size_t r = rank; r < m; ++r) dot += col[r] * t[r];
    const double factor = 2.0 * dot / v_squares;
    for (std::size_t r = rank; r < m; ++r) t[r] -= factor * col[r];
    factors.diagonal[k] = alpha;
    factors.pivot_row[k] = rank;
    ++rank;
  }
  factors.m = m;
  factors.complete = complete;
  return marked;
}

// The least-squares solution of the kept columns from their factors: back
// substitution on the triangle the reflections left, then the columns' and
// the target's scales and the target's mean put back. Returns false (beta
// untouched) where the factors are incomplete or the solution not finite.
bool solve_from_reflections(const LeafReflections& factors, const std::vector<bool>& flat,
                            std::vector<double>& beta) {
  if (!factors.complete) return false;
  const std::size_t n = flat.size(), m = factors.m;
  std::vector<double> g(n, 0.0);
  for (std::size_t k = n; k-- > 0;) {
    if (k > 0 && flat[k]) continue;
    const std::size_t r = factors.pivot_row[k];
    if (r == kNoPivotRow) return false;
    double s = factors.target[r];
    for (std::size_t j = k + 1; j < n; ++j)
      if (!flat[j]) s -= factors.q[j * m + r] * g[j];
    g[k] = s / factors.diagonal[k];
  }
  std::vector<double> solved(n, 0.0);
  solved[0] = factors.target_mean + std::ldexp(g[0], -factors.target_exponent);
  for (std::size_t k = 1; k < n; ++k)
    if (!flat[k]) solved[k] = std::ldexp(g[k], factors.exponent[k] - factors.target_exponent);
  for (const double v : solved)
    if (!std::isfinite(v)) return false;
  beta = std::move(solved);
  return true;
}

}  // namespace

CoreResult<LinearLeafModel> fit_linear_leaf(std::span<const std::vector<double>> x, std::span<const double> y,
                                            std::span<const double> w, std::vector<std::uint64_t> features,
                                            double lambda) {
  if (x.size() != y.size() || x.size() != w.size())
    return invalid_input("X, y, and weights must have the same row count");
  if (x.empty()) return invalid_input("linear leaf fit requires at least one row");
  if (!std::isfinite(lambda) || lambda < 0.0) return invalid_input("lambda_l2 must be finite and non-negative");

  const std::size_t p = features.size();
  const std::size_t n = p + 1;
  // The weighted means; a column that holds one value on every weighted row
  // takes that value, so that it centres to exact zeros.
  std::vector<double> mean(p, 0.0), origin(p, 0.0);
  std::vector<bool> constant(p, true);
  double sum_w = 0.0;
  bool have_origin = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(y[i]) || !std::isfinite(w[i]) || w[i] < 0.0)
      return invalid_input("targets and weights must be finite, with non-negative weights");
    for (std::size_t k = 0; k < p; ++k) {
      std::uint64_t f = features[k];
      if (f >= x[i].size()) return invalid_input(fmt::format("feature index {} is out of bounds", f));
      if (!std::isfinite(x[i][f])) return invalid_input("linear leaf features must be finite");
    }
    if (!(w[i] > 0.0)) continue;
    if (!have_origin) {
      for (std::size_t k = 0; k < p; ++k) origin[k] = x[i][features[k]];
      have_origin = true;
    }
    for (std::size_t k = 0; k < p; ++k) {
      const double v = x[i][features[k]];
      mean[k] += w[i] * v;
      if (v != origin[k]) constant[k] = false;
    }
    sum_w += w[i];
  }
  for (std::size_t k = 0; k < p; ++k) {
    const double m = mean[k] / sum_w;
    mean[k] = !have_origin ? 0.0 : constant[k] || !std::isfinite(m) ? origin[k] : m;
  }

  // The normal equations of the intercept and the centred columns: the
  // intercept no longer cancels against columns far from zero.
  std::vector<double> a(n * n, 0.0), b(n, 0.0), z(n, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // A row of weight 0 adds only zeros (of either sign, which leave sums
    // from +0 unchanged); skipped, a centred value that overflows cannot
    // make NaN of them.
    if (!(w[i] > 0.0)) continue;
    z[0] = 1.0;
    for (std::size_t k = 0; k < p; ++k) z[k + 1] = x[i][features[k]] - mean[k];
    for (std::size_t k = 0; k < n; ++k) {
      b[k] += z[k] * w[i] * y[i];
      double zkw = z[k] * w[i];
      for (std::size_t l = 0; l < n; ++l) a[k * n + l] += zkw * z[l];
    }
  }
  // A column without spread on the weighted rows (or with only rounding's)
  // gets the coefficient 0: it says nothing the intercept does not.
  std::vector<bool> flat(n, false);
  for (std::size_t k = 1; k < n; ++k) {
    const double squares = a[k * n + k];
    if (!(squares > 0.0) || std::sqrt(squares / sum_w) <= kNoiseSpread * std::fabs(mean[k - 1])) {
      flat[k] = true;
      for (std::size_t l = 0; l < n; ++l) a[k * n + l] = a[l * n + k] = 0.0;
      b[k] = 0.0;
    }
  }
  // Without a ridge, a column that the others give to rounding is dependent,
  // as an exact repeat is: the same fit whichever of the two comes first.
  LeafReflections factors;
  if (!(lambda > 0.0) && mark_near_dependent_columns(x, y, w, features, mean, flat, factors))
    for (std::size_t k = 1; k < n; ++k)
      if (flat[k]) {
        for (std::size_t l = 0; l < n; ++l) a[k * n + l] = a[l * n + k] = 0.0;
        b[k] = 0.0;
      }
  for (std::size_t k = 1; k < n; ++k) a[k * n + k] += lambda;
  for (std::size_t k = 1; k < n; ++k)
    if (flat[k] && a[k * n + k] == 0.0) a[k * n + k] = 1.0;

  // A column whose pivot falls below the floor repeats the columns before it
  // on these rows (a copy, a multiple, one-hot codes that sum to the
  // intercept): it gets the coefficient 0, as a column without spread does,
  // and the others are solved again without it, so the leaf keeps their
  // least-squares fit whatever the columns' order.
  //
  // Without a ridge, a column the test keeps is not dependent: where its
  // pivot (or another's) reaches the floor, the normal equations have lost
  // what it adds to the rounding of their sums, and the leaf is solved from
  // the factors the test formed instead. Leaves whose pivots stay above the
  // floor keep the normal equations' solution.
  std::vector<bool> off_floor;
  if (factors.complete) {
    off_floor.assign(n, false);
    for (std::size_t k = 0; k < n; ++k) off_floor[k] = !flat[k];
  }
  std::vector<double> beta(n, 0.0);
  bool solved = factors.complete && factors.below_floor && solve_from_reflections(factors, flat, beta);
  while (!solved) {
    const std::optional<LeafSolveStop> dependent =
        solve_normal_equations(a, b, n, beta, off_floor.empty() ? nullptr : &off_floor);
    if (!dependent) break;
    if (dependent->kept_off_floor) {
      solved = solve_from_reflections(factors, flat, beta);
      if (solved) break;
      off_floor.clear();
      continue;
    }
    const std::size_t c = dependent->column;
    if (c == 0 || flat[c]) return invalid_input("linear system is singular");
    flat[c] = true;
    for (std::size_t l = 0; l < n; ++l) a[c * n + l] = a[l * n + c] = 0.0;
    a[c * n + c] = 1.0;
    b[c] = 0.0;
  }
  for (std::size_t k = 1; k < n; ++k)
    if (flat[k]) beta[k] = 0.0;
  // Back to the columns as given: the means fold into the intercept.
  double intercept = beta[0];
  for (std::size_t k = 0; k < p; ++k)
    if (mean[k] != 0.0) intercept -= beta[k + 1] * mean[k];
  LinearLeafModel model;
  model.intercept = intercept;
  model.coefficients.assign(beta.begin() + 1, beta.end());
  model.features = std::move(features);
  return model;
}

}  // namespace venlora::core
