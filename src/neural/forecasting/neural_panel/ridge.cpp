#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "neural/forecasting/neural_panel/model.hpp"

namespace venlora::neural::panel {

namespace {
constexpr double kPivotFloor = 1e-12;

// X'WX + ridge I and X'Wy, summed in double row by row.
void weighted_ridge_system(const std::vector<std::vector<double>>& x, const std::vector<double>& y,
                           const std::vector<double>& w, double ridge, std::size_t m,
                           std::vector<std::vector<double>>& a, std::vector<double>& b) {
  const std::size_t d = b.size();
  for (auto& row : a) std::ranges::fill(row, 0.0);
  std::ranges::fill(b, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    const double v = std::max(w[i], 0.0);
    const auto& row = x[i];
    for (std::size_t k = 0; k < d; ++k) {
      b[k] += row[k] * v * y[i];
      for (std::size_t l = k; l < d; ++l) a[k][l] += row[k] * v * row[l];
    }
  }
  for (std::size_t k = 0; k < d; ++k) {
    a[k][k] += ridge;
    for (std::size_t l = 0; l < k; ++l) a[k][l] = a[l][k];
  }
}

bool panel_gram_holds(const std::vector<std::vector<double>>& a, std::size_t rows) {
  std::vector<double> flat;
  flat.reserve(a.size() * a.size());
  for (const auto& row : a) flat.insert(flat.end(), row.begin(), row.end());
  return accelerator::single_precision_gram_holds(flat, a.size(), rows);
}
}  // namespace

std::optional<std::vector<double>> solve_linear_system(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t d = b.size();
  for (std::size_t i = 0; i < d; ++i) {
    std::size_t pivot = i;
    double best = std::fabs(a[i][i]);
    for (std::size_t r = i + 1; r < d; ++r)
      if (std::fabs(a[r][i]) >= best) {
        best = std::fabs(a[r][i]);
        pivot = r;
      }
    if (!(best >= kPivotFloor)) return std::nullopt;
    std::swap(a[i], a[pivot]);
    std::swap(b[i], b[pivot]);
    const double p = a[i][i];
    for (std::size_t c = i; c < d; ++c) a[i][c] /= p;
    b[i] /= p;
    for (std::size_t r = 0; r < d; ++r) {
      if (r == i || !(std::fabs(a[r][i]) >= kPivotFloor)) continue;
      const double f = a[r][i];
      for (std::size_t c = i; c < d; ++c) a[r][c] -= f * a[i][c];
      b[r] -= f * b[i];
    }
  }
  return b;
}

NeuralResult<std::vector<double>> fit_weighted_ridge(const std::vector<std::vector<double>>& x,
                                                     const std::vector<double>& y, const std::vector<double>& w,
                                                     double ridge, const accelerator::BackendSelection& backend,
                                                     std::span<const std::pair<std::size_t, std::size_t>> runs) {
  if (x.empty()) return std::vector<double>{};
  const std::size_t m = std::min({x.size(), y.size(), w.size()});
  const std::size_t d = x.front().size();
  std::vector<std::vector<double>> a(d, std::vector<double>(d, 0.0));
  std::vector<double> b(d, 0.0);
  if (backend.selected == "cpu") {
    weighted_ridge_system(x, y, w, ridge, m, a, b);
  } else {
    // Gram matrix and right-hand side as dense-layer products of the
    // transposed, weight-scaled rows, in 32-bit floats. A series' targets
    // share its level, which single precision would keep in place of their
    // variation: it comes off in double, and X'W times it goes back after.
    std::vector<double> level(m, 0.0);
    bool shifted = false;
    const std::pair<std::size_t, std::size_t> all{0, m};
    for (const auto& [first, count] : runs.empty() ? std::span(&all, 1) : runs) {
      if (first >= m) continue;
      const std::size_t end = std::min(m, first + count);
      const double c = accelerator::narrowing_level(std::span(y).subspan(first, end - first),
                                                    accelerator::NarrowedUse::difference);
      for (std::size_t i = first; i < end; ++i) level[i] = c;
      shifted = shifted || c != 0.0;
    }
    std::vector<std::vector<float>> xt(d, std::vector<float>(m));
    std::vector<float> scaled(m * d);
    std::vector<float> sy(m);
    std::vector<double> restored(d, 0.0);
    // Rows and targets beyond single precision's range go scaled by powers
    // of two, one for the rows and one for the targets; the products come
    // back scaled exactly.
    double largest_x = 0.0, largest_y = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double s = std::sqrt(std::max(w[i], 0.0));
      for (std::size_t k = 0; k < d; ++k) largest_x = std::max(largest_x, std::fabs(x[i][k] * s));
      largest_y = std::max(largest_y, std::fabs(s * (y[i] - level[i])));
    }
    const int ex = accelerator::narrowing_exponent(largest_x, accelerator::NarrowedUse::product);
    const int ey = accelerator::narrowing_exponent(largest_y, accelerator::NarrowedUse::product);
    for (std::size_t i = 0; i < m; ++i) {
      const double s = std::sqrt(std::max(w[i], 0.0));
      for (std::size_t k = 0; k < d; ++k) {
        const float v = static_cast<float>(std::ldexp(x[i][k] * s, -ex));
        xt[k][i] = v;
        scaled[i * d + k] = v;
        if (level[i] != 0.0) restored[k] += x[i][k] * std::max(w[i], 0.0) * level[i];
      }
      sy[i] = static_cast<float>(std::ldexp(s * (y[i] - level[i]), -ey));
    }
    const std::vector<float> zeros_d(d, 0.0f);
    const std::vector<float> zero_1(1, 0.0f);
    const auto gram = VL_TRY(from_accelerator(accelerator::run_dense_layer(backend, xt, scaled, zeros_d)));
    const auto rhs = VL_TRY(from_accelerator(accelerator::run_dense_layer(backend, xt, sy, zero_1)));
    for (std::size_t k = 0; k < d; ++k) {
      for (std::size_t l = 0; l < d; ++l) a[k][l] = std::ldexp(static_cast<double>(gram[k][l]), 2 * ex);
      a[k][k] += ridge;
      b[k] = std::ldexp(static_cast<double>(rhs[k][0]), ex + ey);
    }
    // Near-dependent columns leave a Gram that single precision's rounding
    // solves as another: its system is summed again in double.
    if (!panel_gram_holds(a, m)) {
      weighted_ridge_system(x, y, w, ridge, m, a, b);
      auto solved = solve_linear_system(std::move(a), std::move(b));
      if (!solved) return std::vector<double>(d, 0.0);
      return std::move(*solved);
    }
    // One level over rows whose first column is the constant 1: X'W 1 = A e0 -
    // ridge e0, so the level's share of the solution is c (e0 - ridge A^-1 e0)
    // exactly, without the rounding of A meeting the level.
    const bool one_level = shifted && std::all_of(level.begin(), level.end(), [&](double c) { return c == level[0]; });
    const bool constant = std::all_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(m),
                                      [](const std::vector<double>& row) { return row[0] == 1.0; });
    if (one_level && constant) {
      std::vector<double> e0(d, 0.0);
      e0[0] = 1.0;
      auto p = solve_linear_system(a, std::move(b));
      auto u = solve_linear_system(std::move(a), std::move(e0));
      if (!p || !u) return std::vector<double>(d, 0.0);
      for (std::size_t k = 0; k < d; ++k) (*p)[k] += level[0] * ((k == 0 ? 1.0 : 0.0) - ridge * (*u)[k]);
      return std::move(*p);
    }
    if (shifted)
      for (std::size_t k = 0; k < d; ++k) b[k] += restored[k];
  }
  auto solved = solve_linear_system(std::move(a), std::move(b));
  if (!solved) return std::vector<double>(d, 0.0);
  return std::move(*solved);
}

}  // namespace venlora::neural::panel
