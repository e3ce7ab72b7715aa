#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/estimation/estimation.hpp"
#include "spatial_econ/estimation/likelihood.hpp"

namespace venlora::spatial_econ {

namespace {
constexpr int kFixedPointIterations = 512;
}

EconResult<std::vector<double>> solve_spatial_lag_mean(const std::vector<double>& b, double rho,
                                                       const SpatialWeights& w, const BackendSelection& selection) {
  if (is_cpu(selection) || w.indices.size() < kMinAcceleratedWorkload) {
    if (b.size() != w.n_nodes) return invalid_argument("spatial lag mean length must match spatial weights");
    Matrix a = VL_TRY(spatial_operator_matrix(rho, w));
    return solve_linear_system(std::move(a), b);
  }
  const double bound = VL_TRY(spatial_parameter_bound(w));
  VL_TRY(check_admissible_parameter(rho, bound, "rho"));
  if (b.size() != w.n_nodes) return invalid_argument("spatial lag mean length must match spatial weights");
  const NarrowCsr csr = VL_TRY(csr_to_u32(w));
  std::vector<double> y = b;
  std::vector<double> next(b.size());
  for (int iteration = 0; iteration < kFixedPointIterations; ++iteration) {
    const std::vector<double> wy = VL_TRY(accelerated_spatial_lag(csr, y, selection));
    double diff = 0.0, scale = 1.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      next[i] = b[i] + rho * wy[i];
      const double d = std::fabs(next[i] - y[i]);
      if (d > diff) diff = d;  // NaN never compares greater
      if (std::fabs(next[i]) > scale) scale = std::fabs(next[i]);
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
  std::vector<double> b = VL_TRY(affine_product(model.intercept, model.coefficients, x, model.backend));
  if (!model.durbin_coefficients.empty()) {
    const Rows wx = VL_TRY(spatial_lag_matrix(w, x, model.backend));
    const std::vector<double> term = VL_TRY(affine_product(0.0, model.durbin_coefficients, wx, model.backend));
    for (std::size_t i = 0; i < b.size() && i < term.size(); ++i) b[i] += term[i];
  }
  if (model.rho) return solve_spatial_lag_mean(b, *model.rho, w, model.backend);
  return b;
}

}  // namespace venlora::spatial_econ
