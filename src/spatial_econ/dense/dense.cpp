#include "spatial_econ/dense/dense.hpp"

#include "support/cancel.hpp"
#include "support/memory.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "spatial_econ/operator/weights_ops.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/parallel.hpp"

namespace venlora::spatial_econ {

namespace {
constexpr double kEpsilon = 2.220446049250313e-16;
}

double pivot_tolerance(const Matrix& a) {
  double m = 0.0;
  for (const auto& row : a)
    for (double v : row)
      if (std::fabs(v) > m) m = std::fabs(v);
  return (static_cast<double>(a.size()) * (std::max(m, 1.0) * kEpsilon)) * 64.0;
}

double physical_memory_bytes() {
  // The shared reader, with this family's 8 GiB guess where the machine cannot tell.
  const std::uint64_t bytes = memory::physical_memory_bytes();
  return bytes == memory::kSaturated ? 8.0 * (1ull << 30) : static_cast<double>(bytes);
}

EconResult<Matrix> allocate_square(std::uint64_t n, const char* what) {
  // Zero-filling touches every page: a matrix beyond the machine's memory
  // would end the process instead of failing the allocation.
  const double bytes = static_cast<double>(n) * static_cast<double>(n) * 8.0;
  if (bytes > physical_memory_bytes() / 2)
    return invalid_argument(fmt::format("not enough memory for the {} of n={} nodes", what, n));
  try {
    return Matrix(n, std::vector<double>(n, 0.0));
  } catch (const std::bad_alloc&) {
    return invalid_argument(fmt::format("not enough memory for the {} of n={} nodes", what, n));
  } catch (const std::length_error&) {
    return invalid_argument(fmt::format("not enough memory for the {} of n={} nodes", what, n));
  }
}

EconResult<std::vector<double>> solve_linear_system(Matrix a, std::vector<double> b) {
  const std::size_t n = b.size();
  bool valid = n > 0 && a.size() == n;
  for (std::size_t i = 0; valid && i < n; ++i) {
    valid = a[i].size() == n && std::isfinite(b[i]);
    for (std::size_t j = 0; valid && j < n; ++j) valid = std::isfinite(a[i][j]);
  }
  if (!valid) return invalid_argument("linear system must be a finite non-empty square matrix");
  const double tol = pivot_tolerance(a);
  for (std::size_t c = 0; c < n; ++c) {
    if (cancel::requested()) return invalid_argument(cancel::kCancelledMessage);
    std::size_t p = c;
    double best = std::fabs(a[c][c]);
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > best) {
        best = std::fabs(a[r][c]);
        p = r;
      }
    if (!(best > tol)) return singular_system();
    std::swap(a[c], a[p]);
    std::swap(b[c], b[p]);
    auto& pr = a[c];
    const double f = pr[c];
    pr[c] = f / f;
    for (std::size_t j = c + 1; j < n; ++j) pr[j] = pr[j] / f;
    b[c] = b[c] / f;
    const std::vector<double> pivot_row = pr;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      auto& row = a[r];
      const double m = row[c];
      if (m == 0.0) continue;
      row[c] = m - pivot_row[c] * m;
      for (std::size_t j = c + 1; j < n; ++j) row[j] = row[j] - pivot_row[j] * m;
      b[r] = b[r] - m * b[c];
    }
  }
  return b;
}

EconResult<std::vector<double>> solve_normal_equations(const Matrix& rows, const std::vector<double>& target) {
  const std::size_t k = rows.front().size();
  Matrix a(k, std::vector<double>(k, 0.0));
  std::vector<double> c(k, 0.0);
  const std::size_t n = std::min(rows.size(), target.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = rows[i];
    const double y = target[i];
    for (std::size_t j = 0; j < k; ++j) {
      const double xj = x[j];
      c[j] = xj * y + c[j];
      auto& aj = a[j];
      for (std::size_t l = 0; l < k; ++l) aj[l] = xj * x[l] + aj[l];
    }
  }
  return solve_linear_system(std::move(a), std::move(c));
}

EconResult<std::vector<double>> least_squares(const Matrix& rows, const std::vector<double>& target,
                                              const accelerator::BackendSelection& selection) {
  const std::uint64_t n = rows.size();
  const std::uint64_t k = rows.front().size();
  if (is_cpu(selection) || saturating_mul(saturating_mul(n, k), k) < kMinAcceleratedWorkload)
    return solve_normal_equations(rows, target);
  // Where the first column is the intercept's constant 1, a target or another
  // column whose level would cost its cross products precision (they lose
  // about (level / spread)^2 x 2^-24 of their centred part) reaches single
  // precision less that level, taken off in double; the intercept takes the
  // levels back: b0 = b0' + level(y) - sum of level_j b_j.
  using accelerator::NarrowedUse;
  std::vector<double> levels(k, 0.0);
  double target_level = 0.0;
  if (std::ranges::all_of(rows, [](const std::vector<double>& row) { return row[0] == 1.0; })) {
    std::vector<double> column(n);
    for (std::size_t j = 1; j < k; ++j) {
      for (std::size_t i = 0; i < n; ++i) column[i] = rows[i][j];
      levels[j] = accelerator::narrowing_level(column, NarrowedUse::product);
    }
    target_level = accelerator::narrowing_level(target, NarrowedUse::product);
  }
  const auto narrowed = [&](std::size_t i, std::size_t j) {
    return static_cast<float>(j >= k || levels[j] == 0.0 ? rows[i][j] : rows[i][j] - levels[j]);
  };
  // Cross products of values beyond single precision's range (their squares
  // and sums included) overflow or lose their digits to the subnormals there:
  // such a fit is crossed on the processor, in double.
  {
    using accelerator::narrowing_exponent;
    std::vector<double> largest(k, 0.0);
    double target_largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < k; ++j)
        largest[j] = std::max(largest[j], std::fabs(levels[j] == 0.0 ? rows[i][j] : rows[i][j] - levels[j]));
      if (i < target.size())
        target_largest = std::max(target_largest, std::fabs(target[i] - target_level));
    }
    if (narrowing_exponent(target_largest, NarrowedUse::product) != 0 ||
        std::ranges::any_of(largest, [](double m) { return narrowing_exponent(m, NarrowedUse::product) != 0; }))
      return solve_normal_equations(rows, target);
  }
  std::vector<std::vector<float>> transposed(k, std::vector<float>(n));
  std::vector<float> flat;
  flat.reserve(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) transposed[j][i] = narrowed(i, j);
    for (std::size_t j = 0; j < rows[i].size(); ++j) flat.push_back(narrowed(i, j));
  }
  auto gram = accelerator::run_dense_layer(selection, transposed, flat, std::vector<float>(k, 0.0f));
  if (!gram) return accelerator_failure(std::move(gram.error()));
  std::vector<float> y32(target.size());
  for (std::size_t i = 0; i < target.size(); ++i)
    y32[i] = static_cast<float>(target_level == 0.0 ? target[i] : target[i] - target_level);
  auto moment = accelerator::run_dense_layer(selection, transposed, y32, std::vector<float>{0.0f});
  if (!moment) return accelerator_failure(std::move(moment.error()));
  std::vector<double> v;
  v.reserve(k);
  for (const auto& row : *moment) v.push_back(row.empty() ? 0.0 : static_cast<double>(row[0]));
  Matrix widened = linalg::widen_f32_rows(*gram);
  // A near-dependent direction below single precision's rounding of the Gram
  // is solved as another system: those fits are crossed in double instead.
  std::vector<double> flat_gram;
  flat_gram.reserve(k * k);
  for (const auto& row : widened) flat_gram.insert(flat_gram.end(), row.begin(), row.end());
  if (widened.size() != k || flat_gram.size() != k * k ||
      !accelerator::single_precision_gram_holds(flat_gram, k, n))
    return solve_normal_equations(rows, target);
  std::vector<double> b = VL_TRY(solve_linear_system(std::move(widened), std::move(v)));
  const bool levelled = target_level != 0.0 || std::ranges::any_of(levels, [](double l) { return l != 0.0; });
  if (levelled) {
    double constant = b[0] + target_level;
    for (std::size_t j = 1; j < k; ++j)
      if (levels[j] != 0.0) constant = constant - levels[j] * b[j];
    b[0] = constant;
  }
  return b;
}

namespace {

// The coefficient of value(0 .. n-1) on the intercept's column `ones` (its
// mean when that column is the constant 1), then the same coefficient of the
// deviations from it added back, which makes a column proportional to `ones`
// come out as its factor to rounding. `squares` is the column's sum of squares.
template <class Value>
double corrected_mean(const std::vector<double>& ones, double squares, Value value) {
  const std::size_t n = ones.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += ones[i] * value(i);
  const double mean = sum / squares;
  double deviation = 0.0;
  for (std::size_t i = 0; i < n; ++i) deviation += ones[i] * (value(i) - mean * ones[i]);
  return mean + deviation / squares;
}

// Whether each column's own remaining diagonal entry after the columns
// before it (its Schur complement, by elimination without exchanges) is above
// tol. Partial pivoting cannot tell a column that the ones before it give to
// rounding: its remaining diagonal is rounding, but its row still holds a
// larger entry of another column, so the solve would accept the design in one
// column order and refuse it in another.
bool own_pivots_above(Matrix a, double tol) {
  const std::size_t n = a.size();
  for (std::size_t c = 0; c < n; ++c) {
    const double pivot = a[c][c];
    if (!(pivot > tol)) return false;
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / pivot;
      if (f == 0.0) continue;
      for (std::size_t j = c + 1; j < n; ++j) a[r][j] = a[r][j] - a[c][j] * f;
    }
  }
  return true;
}

}  // namespace

EconResult<LeastSquaresFit> centred_least_squares_fit(const Matrix& rows, const std::vector<double>& target) {
  const std::size_t n = std::min(rows.size(), target.size());
  const std::size_t k = rows.empty() ? 0 : rows.front().size();
  if (n == 0 || k == 0) return invalid_argument("linear system must be a finite non-empty square matrix");
  const std::size_t slopes = k - 1;
  // Where the first column is the constant 1, ones_squares is n exactly and
  // every product with it exact, so the arithmetic is that of plain means.
  std::vector<double> ones(n);
  double ones_squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    ones[i] = rows[i][0];
    ones_squares = ones[i] * ones[i] + ones_squares;
  }
  if (!std::isfinite(ones_squares)) return invalid_argument("linear system must be a finite non-empty square matrix");
  if (!(ones_squares > 0.0)) return singular_system();
  std::vector<double> means(k, 0.0);
  for (std::size_t j = 1; j < k; ++j)
    means[j] = corrected_mean(ones, ones_squares, [&](std::size_t i) { return rows[i][j]; });
  const double target_mean = corrected_mean(ones, ones_squares, [&](std::size_t i) { return target[i]; });
  std::vector<double> result(k, 0.0);
  if (slopes == 0) {
    if (!std::isfinite(target_mean)) return invalid_argument("linear system must be a finite non-empty square matrix");
    result[0] = target_mean;
    std::vector<double> residuals(n);
    for (std::size_t i = 0; i < n; ++i) residuals[i] = target[i] - target_mean * ones[i];
    return LeastSquaresFit{std::move(result), std::move(residuals)};
  }
  Matrix a(slopes, std::vector<double>(slopes, 0.0));
  std::vector<double> c(slopes, 0.0), squares(slopes, 0.0), centred(slopes);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = rows[i];
    const double y = target[i] - target_mean * ones[i];
    for (std::size_t j = 0; j < slopes; ++j) {
      centred[j] = x[j + 1] - means[j + 1] * ones[i];
      squares[j] = x[j + 1] * x[j + 1] + squares[j];
    }
    for (std::size_t j = 0; j < slopes; ++j) {
      const double xj = centred[j];
      c[j] = xj * y + c[j];
      auto& aj = a[j];
      for (std::size_t l = 0; l < slopes; ++l) aj[l] = xj * centred[l] + aj[l];
    }
  }
  const double relative = (static_cast<double>(k) * kEpsilon) * 64.0;
  std::vector<double> norm(slopes);
  for (std::size_t j = 0; j < slopes; ++j) {
    norm[j] = std::sqrt(a[j][j]);
    if (!std::isfinite(norm[j]) || !std::isfinite(squares[j]))
      return invalid_argument("linear system must be a finite non-empty square matrix");
    // Constant to rounding: what is left after centring is the rounding of the level.
    if (!(norm[j] > relative * std::sqrt(squares[j]))) return singular_system();
  }
  for (std::size_t j = 0; j < slopes; ++j) {
    for (std::size_t l = 0; l < slopes; ++l) a[j][l] = a[j][l] / norm[j] / norm[l];
    c[j] = c[j] / norm[j];
  }
  if (!own_pivots_above(a, pivot_tolerance(a))) return singular_system();
  const std::vector<double> scaled = VL_TRY(solve_linear_system(std::move(a), std::move(c)));
  double intercept = target_mean;
  for (std::size_t j = 0; j < slopes; ++j) {
    result[j + 1] = scaled[j] / norm[j];
    intercept = intercept - result[j + 1] * means[j + 1];
  }
  result[0] = intercept;
  // From the centred columns, whose values carry the spread without the
  // level, so that the residuals do not take the rounding of terms the size
  // of the level.
  std::vector<double> residuals(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = rows[i];
    double r = target[i] - target_mean * ones[i];
    for (std::size_t j = 0; j < slopes; ++j) r = r - result[j + 1] * (x[j + 1] - means[j + 1] * ones[i]);
    residuals[i] = r;
  }
  return LeastSquaresFit{std::move(result), std::move(residuals)};
}

EconResult<std::vector<double>> centred_least_squares(const Matrix& rows, const std::vector<double>& target) {
  LeastSquaresFit fit = VL_TRY(centred_least_squares_fit(rows, target));
  return std::move(fit.coefficients);
}

bool centred_columns_singular(const Matrix& rows) {
  // The centred fit's test does not read the target.
  const std::vector<double> zeros(rows.size(), 0.0);
  const EconResult<LeastSquaresFit> fit = centred_least_squares_fit(rows, zeros);
  return !fit && std::holds_alternative<SingularSystem>(fit.error().value);
}

EconResult<LeastSquaresFit> retry_centred_when_singular(EconResult<std::vector<double>> plain, const Matrix& rows,
                                                        const std::vector<double>& target) {
  if (plain) {
    // The plain test reads one tolerance off the largest cross product, so
    // in some column orders it lets a near-copy's rounding-sized pivot
    // through; the centred columns tell a dependent design in every order.
    if (centred_columns_singular(rows)) return singular_system();
    return LeastSquaresFit{std::move(*plain), {}};
  }
  if (!std::holds_alternative<SingularSystem>(plain.error().value)) return std::unexpected(std::move(plain.error()));
  return centred_least_squares_fit(rows, target);
}

namespace {

// Rows are updated in parallel only when a column step holds enough work to
// pay for the dispatch.
constexpr std::size_t kParallelStepWork = 1 << 16;

// One past the last column at or after `from` holding a non-zero value (`from` when none does).
std::size_t last_nonzero(const double* row, std::size_t from, std::size_t end) {
  std::size_t j = end;
  while (j > from && row[j - 1] == 0.0) --j;
  return j;  // one past the last non-zero
}

// row[j] - p[j] * f over [lo, hi), four at a time with every load ahead of
// the stores so that the compiler can pair them into vector operations; the
// per-element arithmetic is the scalar one.
void subtract_scaled(double* row, const double* p, double f, std::size_t lo, std::size_t hi) {
  std::size_t j = lo;
  for (; j + 4 <= hi; j += 4) {
    const double p0 = p[j], p1 = p[j + 1], p2 = p[j + 2], p3 = p[j + 3];
    const double r0 = row[j], r1 = row[j + 1], r2 = row[j + 2], r3 = row[j + 3];
    row[j] = r0 - p0 * f;
    row[j + 1] = r1 - p1 * f;
    row[j + 2] = r2 - p2 * f;
    row[j + 3] = r3 - p3 * f;
  }
  for (; j < hi; ++j) row[j] = row[j] - p[j] * f;
}

}  // namespace

// Subtracting p_j * f where p_j or f is zero leaves the value unchanged (up
// to the sign of a zero, which neither the pivots' magnitudes nor the
// logarithms see), so each step touches only the rows with a non-zero factor
// and the columns up to the pivot row's last non-zero value; a row holding a
// zero in the pivot column can neither be chosen (a zero pivot is singular
// whichever row holds it) nor change. Upper bounds of the last non-zero row of
// each column and the last non-zero column of each row, kept through fill-in
// and swaps, limit the scans. Banded operators (lattices in row order) then
// cost far less than a full elimination, with every element's arithmetic
// unchanged.
EconResult<double> log_abs_determinant(Matrix& a, bool parallel_rows) {
  const std::size_t n = a.size();
  const double tol = pivot_tolerance(a);
  double log_det = 0.0;
  std::vector<std::size_t> col_last(n, 0);  // last row that may hold a non-zero, per column
  std::vector<std::size_t> row_end(n, 0);   // one past the last column that may hold one, per row
  for (std::size_t r = 0; r < n; ++r) {
    const double* row = a[r].data();
    row_end[r] = last_nonzero(row, 0, n);
    for (std::size_t j = 0; j < row_end[r]; ++j)
      if (row[j] != 0.0) col_last[j] = r;
  }
  std::vector<std::size_t> active;
  std::vector<double> factors;
  active.reserve(n);
  factors.reserve(n);
  for (std::size_t c = 0; c < n; ++c) {
    if (cancel::requested()) return invalid_argument(cancel::kCancelledMessage);
    const std::size_t scan_end = std::max(col_last[c], c) + 1;
    std::size_t p = c;
    double best = std::fabs(a[c][c]);
    for (std::size_t r = c + 1; r < scan_end; ++r)
      if (std::fabs(a[r][c]) >= best) {
        best = std::fabs(a[r][c]);
        p = r;
      }
    if (!(best > tol)) return singular_system();
    if (p != c) {
      std::swap(a[c], a[p]);
      std::swap(row_end[c], row_end[p]);
      // The former row c now sits at p.
      for (std::size_t j = c; j < row_end[p]; ++j) col_last[j] = std::max(col_last[j], p);
    }
    const double* pr = a[c].data();
    const double pivot = pr[c];
    active.clear();
    factors.clear();
    for (std::size_t r = c + 1; r < scan_end; ++r) {
      const double f = a[r][c] / pivot;
      if (f != 0.0) {
        active.push_back(r);
        factors.push_back(f);
      }
    }
    const std::size_t end = last_nonzero(pr, c + 1, row_end[c]);
    auto update = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) {
        double* row = a[active[k]].data();
        const double f = factors[k];
        subtract_scaled(row, pr, f, c + 1, end);
      }
    };
    const std::size_t work = active.size() * (end > c ? end - c : 0);
    if (parallel_rows && work >= kParallelStepWork)
      parallel::for_each_range(0, active.size(), 8, update);
    else
      update(0, active.size());
    if (!active.empty()) {
      const std::size_t lowest = active.back();
      for (std::size_t j = c + 1; j < end; ++j) col_last[j] = std::max(col_last[j], lowest);
      for (std::size_t r : active) row_end[r] = std::max(row_end[r], end);
    }
    log_det = log_det + std::log(std::fabs(pivot));
  }
  if (!std::isfinite(log_det)) return invalid_argument("spatial log determinant is not finite");
  return log_det;
}

EconResult<Matrix> invert_dense_matrix(const Matrix& a) {
  const std::size_t n = a.size();
  const double tol = pivot_tolerance(a);
  Matrix aug;
  const double bytes = static_cast<double>(n) * static_cast<double>(n) * 16.0;
  if (bytes > physical_memory_bytes() / 2)
    return invalid_argument(fmt::format("not enough memory for the inverse of n={} nodes", n));
  try {
    aug.assign(n, std::vector<double>(2 * n, 0.0));
  } catch (const std::bad_alloc&) {
    return invalid_argument(fmt::format("not enough memory for the inverse of n={} nodes", n));
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(a[i].begin(), a[i].end(), aug[i].begin());
    aug[i][n + i] = 1.0;
  }
  const std::size_t w = 2 * n;
  for (std::size_t c = 0; c < n; ++c) {
    if (cancel::requested()) return invalid_argument(cancel::kCancelledMessage);
    std::size_t p = c;
    double best = std::fabs(aug[c][c]);
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(aug[r][c]) >= best) {
        best = std::fabs(aug[r][c]);
        p = r;
      }
    if (!(best > tol)) return singular_system();
    std::swap(aug[c], aug[p]);
    double* pr = aug[c].data();
    const double pivot = pr[c];
    for (std::size_t j = 0; j < w; ++j) pr[j] = pr[j] / pivot;
    // As in the log-determinant, zero factors and the zero stretches of the
    // pivot row (at either end of each half) change nothing.
    std::size_t left = 0;
    while (left < n && pr[left] == 0.0) ++left;
    const std::size_t left_end = last_nonzero(pr, left, n);
    std::size_t right = n;
    while (right < w && pr[right] == 0.0) ++right;
    const std::size_t right_end = last_nonzero(pr, right, w);
    std::vector<std::size_t> active;
    active.reserve(n);
    for (std::size_t r = 0; r < n; ++r)
      if (r != c && aug[r][c] != 0.0) active.push_back(r);
    auto update = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t k = lo; k < hi; ++k) {
        double* row = aug[active[k]].data();
        const double f = row[c];
        subtract_scaled(row, pr, f, left, left_end);
        subtract_scaled(row, pr, f, right, right_end);
      }
    };
    if (active.size() * ((left_end - left) + (right_end - right)) >= kParallelStepWork)
      parallel::for_each_range(0, active.size(), 4, update);
    else
      update(0, active.size());
  }
  Matrix s(n);
  for (std::size_t i = 0; i < n; ++i) s[i].assign(aug[i].begin() + n, aug[i].end());
  return s;
}

}  // namespace venlora::spatial_econ
