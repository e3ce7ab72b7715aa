/*
 * Solves dense square linear systems by LU factorization with scaled row pivoting. lu_factorize
 * eliminates in place, leaving the multipliers below the diagonal and the upper factor on and
 * above it, and records the row order beside them. The solvers read that packed form: they permute
 * the right-hand side, substitute forward with an implied unit diagonal, then backward dividing by
 * the stored diagonal. lu_factorize and lu_solve answer bad input or overflow with an empty
 * optional, while lu_solve_interleaved returns no status.
 */
#include "core/utilities/kriging/lu.hpp"

#include <atomic>
#include <cmath>
#include <compare>
#include <limits>

#include "support/parallel.hpp"

namespace venlora::core::kriging {

namespace {

constexpr double kPivotTolerance = 2.842170943040401e-14;  // 2^-45
// Floor for the row scale in the pivot test: a subnormal scale times the tolerance could round to
// zero, and the test would then reject only exact zeros.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Rows below this many updated entries are eliminated on the calling thread.
constexpr std::size_t kParallelEntries = 1 << 15;

// Row k minus f times the pivot row, from column `from` on; false on overflow.
bool eliminate_row(std::vector<double>& row, const std::vector<double>& pivot, std::size_t from, double f) {
  const std::size_t n = row.size();
  double* r = row.data();
  const double* p = pivot.data();
  bool finite = true;
  for (std::size_t l = from; l < n; ++l) {
    const double v = r[l] - p[l] * f;
    r[l] = v;
    finite = finite && std::isfinite(v);
  }
  return finite;
}

}  // namespace

std::optional<LuFactorization> lu_factorize(std::vector<std::vector<double>> a) {
  const std::size_t n = a.size();
  if (n == 0) return std::nullopt;
  // Largest magnitude of each input row, taken once and not refreshed as elimination changes the
  // rows. An all-zero row is refused, which also keeps the ratios below from dividing by zero.
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i].size() != n) return std::nullopt;
    for (double v : a[i]) {
      if (!std::isfinite(v)) return std::nullopt;
      if (std::fabs(v) > scale[i]) scale[i] = std::fabs(v);
    }
    if (scale[i] == 0.0) return std::nullopt;
  }
  std::vector<std::uint64_t> perm(n);
  for (std::size_t i = 0; i < n; ++i) perm[i] = i;

  for (std::size_t j = 0; j < n; ++j) {
    std::size_t best = j;
    // Candidates compete relative to their row's scale. With rows [2, 100] and [1, 1] the ratios
    // are 0.02 and 1, so the second row becomes the pivot although its entry is smaller.
    double best_ratio = std::fabs(a[j][j]) / scale[j];
    for (std::size_t k = j + 1; k < n; ++k) {
      const double ratio = std::fabs(a[k][j]) / scale[k];
      // Ties (and anything not strictly smaller) go to the later row.
      if (!(std::strong_order(best_ratio, ratio) == std::strong_ordering::greater)) {
        best = k;
        best_ratio = ratio;
      }
    }
    const double p = a[best][j];
    if (!std::isfinite(p) || std::fabs(p) <= std::max(scale[best], kSmallestNormal) * kPivotTolerance)
      return std::nullopt;
    if (best != j) {
      // The whole row moves, including multipliers already stored left of column j, so permutation
      // and scale must move with it.
      std::swap(a[j], a[best]);
      std::swap(perm[j], perm[best]);
      std::swap(scale[j], scale[best]);
    }
    const std::vector<double>& pivot_row = a[j];
    const double pivot = pivot_row[j];
    std::atomic<bool> ok{true};
    // Each call writes only row k and reads the pivot row, so rows can be updated in any order;
    // the flag is the only shared write.
    auto update = [&](std::size_t k) {
      const double f = a[k][j] / pivot;
      if (!std::isfinite(f)) {
        ok.store(false, std::memory_order_relaxed);
        return;
      }
      // The multiplier takes the slot that elimination would zero, hence the update starts at j +
      // 1. In the example above f = 2 and 100 becomes 98.
      a[k][j] = f;
      if (!eliminate_row(a[k], pivot_row, j + 1, f)) ok.store(false, std::memory_order_relaxed);
    };
    const std::size_t below = n - j - 1;
    // For n = 200 the first column updates 199 * 200 = 39800 entries and runs in parallel; by j =
    // 20 it is 179 * 180 = 32220 and stays serial.
    if (below * (n - j) >= kParallelEntries)
      parallel::parallel_for(j + 1, n, update, 8);
    else
      for (std::size_t k = j + 1; k < n; ++k) update(k);
    if (!ok.load()) return std::nullopt;
  }
  return LuFactorization{std::move(a), std::move(perm)};
}

std::optional<std::vector<double>> lu_solve(const LuFactorization& lu, std::span<const double> rhs) {
  const std::size_t n = lu.size();
  if (rhs.size() != n) return std::nullopt;
  for (double v : rhs)
    if (!std::isfinite(v)) return std::nullopt;
  std::vector<double> y(n);
  // Entry i of the permutation names the input row now at position i. Continuing the example, rhs
  // [102, 2] loads as [2, 102], goes forward to [2, 98] and back to [1, 1].
  for (std::size_t i = 0; i < n; ++i) y[i] = rhs[lu.permutation[i]];
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = lu.rows[i].data();
    double acc = y[i];
    for (std::size_t j = 0; j < i; ++j) acc -= row[j] * y[j];
    y[i] = acc;
  }
  for (std::size_t i = n; i-- > 0;) {
    const double* row = lu.rows[i].data();
    double acc = y[i];
    for (std::size_t j = i + 1; j < n; ++j) acc -= row[j] * y[j];
    y[i] = acc / row[i];
  }
  // Finite inputs can still overflow during substitution, so the result is checked too.
  for (double v : y)
    if (!std::isfinite(v)) return std::nullopt;
  return y;
}

namespace {

// acc[b] -= row[j] * y[j][b] for j in [lo, hi), for a block of W sides: the
// sides are independent, so the loop over b carries no reduction.
template <std::size_t W>
void subtract_block(const double* row, const double* y, std::size_t lo, std::size_t hi, double* acc) {
  // The sums are kept in a local array because acc points into the same storage as y, which would
  // otherwise force reloads after each write.
  double local[W];
  for (std::size_t b = 0; b < W; ++b) local[b] = acc[b];
  for (std::size_t j = lo; j < hi; ++j) {
    const double l = row[j];
    const double* yj = y + j * W;
    for (std::size_t b = 0; b < W; ++b) local[b] -= l * yj[b];
  }
  for (std::size_t b = 0; b < W; ++b) acc[b] = local[b];
}

template <std::size_t W>
void solve_fixed(const LuFactorization& lu, double* y) {
  const std::size_t n = lu.size();
  for (std::size_t i = 1; i < n; ++i) subtract_block<W>(lu.rows[i].data(), y, 0, i, y + i * W);
  for (std::size_t i = n; i-- > 0;) {
    const double* row = lu.rows[i].data();
    subtract_block<W>(row, y, i + 1, n, y + i * W);
    for (std::size_t b = 0; b < W; ++b) y[i * W + b] = y[i * W + b] / row[i];
  }
}

void solve_any(const LuFactorization& lu, double* y, std::size_t w) {
  const std::size_t n = lu.size();
  for (std::size_t i = 1; i < n; ++i) {
    const double* row = lu.rows[i].data();
    for (std::size_t b = 0; b < w; ++b) {
      double acc = y[i * w + b];
      for (std::size_t j = 0; j < i; ++j) acc -= row[j] * y[j * w + b];
      y[i * w + b] = acc;
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    const double* row = lu.rows[i].data();
    for (std::size_t b = 0; b < w; ++b) {
      double acc = y[i * w + b];
      for (std::size_t j = i + 1; j < n; ++j) acc -= row[j] * y[j * w + b];
      y[i * w + b] = acc / row[i];
    }
  }
}

}  // namespace

// Entry b of equation i sits at i * width + b, and values must hold n * width entries; the
// solutions replace them in the same layout.
void lu_solve_interleaved(const LuFactorization& lu, std::span<double> values, std::size_t width) {
  const std::size_t n = lu.size();
  if (width == 0 || n == 0) return;
  // Permuting into a separate buffer keeps entries from being overwritten before they are read.
  std::vector<double> y(n * width);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t b = 0; b < width; ++b) y[i * width + b] = values[lu.permutation[i] * width + b];
  if (width == 8)
    solve_fixed<8>(lu, y.data());
  else if (width == 4)
    solve_fixed<4>(lu, y.data());
  else
    solve_any(lu, y.data(), width);
  std::copy(y.begin(), y.end(), values.begin());
}

}  // namespace venlora::core::kriging
