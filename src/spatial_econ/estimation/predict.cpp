#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/estimation/likelihood.hpp"

namespace venlora::spatial_econ {

namespace {
constexpr int kFixedPointIterations = 512;
using accelerator::NarrowedUse;

bool about_level(const SpatialRegressionModel& model) { return model.prediction_rule.has_value(); }

// c + X beta. On an accelerator the kernel rounds the intercept and each
// column to single precision as they are; where a column's level, or the
// level of the scores themselves, would cost their differences precision,
// the columns go less their levels and the constant c + sum level_j beta_j is
// added after in double. Elsewhere the first answer stands, bit for bit.
EconResult<std::vector<double>> linear_part(double c, const std::vector<double>& beta, const Rows& x,
                                            const BackendSelection& selection) {
  std::vector<double> scores = VL_TRY(affine_product(c, beta, x, selection));
  const std::size_t k = x.front().size();
  if (is_cpu(selection) || saturating_mul(x.size(), k) < kMinAcceleratedWorkload) return scores;
  std::vector<double> levels(k, 0.0), column(x.size());
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t i = 0; i < x.size(); ++i) column[i] = x[i][j];
    levels[j] = accelerator::narrowing_level(column, NarrowedUse::difference);
  }
  const bool levelled_columns = std::ranges::any_of(levels, [](double l) { return l != 0.0; });
  if (!levelled_columns && accelerator::narrowing_level(scores, NarrowedUse::difference) == 0.0) return scores;
  double constant = c;
  Rows centred = x;
  for (std::size_t j = 0; j < k; ++j) {
    if (levels[j] == 0.0) continue;
    constant = constant + levels[j] * beta[j];
    for (auto& row : centred) row[j] = row[j] - levels[j];
  }
  scores = VL_TRY(affine_product(0.0, beta, centred, selection));
  for (double& s : scores) s = constant + s;
  return scores;
}

// W v on the accelerator, v's level taken off in double where leaving it
// would cost the lag's differences precision and put back as the level times
// each row's sum of weights.
EconResult<std::vector<double>> lag_about_level(const NarrowCsr& csr, const std::vector<double>& row_sums,
                                                const std::vector<double>& v, double level,
                                                const BackendSelection& selection) {
  if (level == 0.0) return accelerated_spatial_lag(csr, v, selection);
  std::vector<double> shifted(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) shifted[i] = v[i] - level;
  std::vector<double> out = VL_TRY(accelerated_spatial_lag(csr, shifted, selection));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = level * row_sums[i] + out[i];
  return out;
}

}  // namespace

EconResult<std::vector<double>> solve_spatial_lag_mean(const std::vector<double>& b, double rho,
                                                       const SpatialWeights& w, const BackendSelection& selection,
                                                       bool levelled) {
  if (is_cpu(selection) || w.indices.size() < kMinAcceleratedWorkload) {
    if (b.size() != w.n_nodes) return invalid_argument("spatial lag mean length must match spatial weights");
    Matrix a = VL_TRY(spatial_operator_matrix(rho, w));
    return solve_linear_system(std::move(a), b);
  }
  const double bound = VL_TRY(spatial_parameter_bound(w));
  VL_TRY(check_admissible_parameter(rho, bound, "rho"));
  if (b.size() != w.n_nodes) return invalid_argument("spatial lag mean length must match spatial weights");
  // The solve is linear in b: a b beyond single precision's range is solved
  // scaled by a power of two (exact) and its solution scaled back.
  const int exponent = accelerator::narrowing_exponent(b, NarrowedUse::difference);
  if (exponent != 0) {
    std::vector<double> scaled(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) scaled[i] = std::ldexp(b[i], -exponent);
    std::vector<double> out = VL_TRY(solve_spatial_lag_mean(scaled, rho, w, selection, levelled));
    for (double& v : out) v = std::ldexp(v, exponent);
    return out;
  }
  const NarrowCsr csr = VL_TRY(csr_to_u32(w));
  const std::vector<double> row_sums = levelled ? csr_row_sums(w) : std::vector<double>{};
  std::vector<double> y = b;
  std::vector<double> next(b.size());
  for (int iteration = 0; iteration < kFixedPointIterations; ++iteration) {
    // Levelled: the iterate reaches single precision less its level, and the
    // stop is read against what single precision holds of it, the largest
    // distance from that level, in the units of y (no floor of 1).
    const double level = levelled ? accelerator::narrowing_level(y, NarrowedUse::difference) : 0.0;
    const std::vector<double> wy = VL_TRY(lag_about_level(csr, row_sums, y, level, selection));
    double diff = 0.0, scale = levelled ? 0.0 : 1.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      next[i] = b[i] + rho * wy[i];
      const double d = std::fabs(next[i] - y[i]);
      if (d > diff) diff = d;  // NaN never compares greater
      const double size = std::fabs(next[i] - level);
      if (size > scale) scale = size;
    }
    if (diff <= 2e-6 * scale) return next;
    std::swap(y, next);
  }
  return accelerator_failure(
      accelerator::AcceleratorError{fmt::format("{} spatial-lag fixed-point solve did not converge", selection.selected)});
}

EconResult<std::vector<double>> predict_spatial_regression(const SpatialRegressionModel& model, Rows x,
                                                           const SpatialWeights& w) {
  VL_TRY(validate_spatial_weights(w));
  VL_TRY(validate_feature_matrix(x, w.n_nodes));
  const std::size_t k = x.front().size();
  if (k != model.coefficients.size())
    return invalid_argument(fmt::format("X has {} features, but model was fitted with {}", k, model.coefficients.size()));
  const bool levelled = about_level(model);
  std::vector<double> b = VL_TRY(levelled ? linear_part(model.intercept, model.coefficients, x, model.backend)
                                          : affine_product(model.intercept, model.coefficients, x, model.backend));
  if (!model.durbin_coefficients.empty()) {
    const Rows wx = VL_TRY(levelled ? spatial_lag_matrix_about_level(w, x, model.backend)
                                    : spatial_lag_matrix(w, x, model.backend));
    const std::vector<double> term = VL_TRY(levelled ? linear_part(0.0, model.durbin_coefficients, wx, model.backend)
                                                     : affine_product(0.0, model.durbin_coefficients, wx, model.backend));
    for (std::size_t i = 0; i < b.size() && i < term.size(); ++i) b[i] += term[i];
  }
  if (model.rho) return solve_spatial_lag_mean(b, *model.rho, w, model.backend, levelled);
  return b;
}

}  // namespace venlora::spatial_econ
