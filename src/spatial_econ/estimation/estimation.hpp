#pragma once
// Fitting, diagnosing and predicting spatial regressions.
#include <optional>
#include <string>
#include <vector>

#include "spatial_econ/model/model.hpp"
#include "spatial_econ/operator/weights_ops.hpp"

namespace venlora::spatial_econ {

struct SpatialEstimates {
  SpatialModelKind kind = SpatialModelKind::Ols;
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<double> durbin_coefficients;
  std::optional<double> rho;
  std::optional<double> lambda;
  std::vector<double> fitted_values;
  std::optional<double> log_likelihood;
};

// Residuals, information criteria, effects through the dense inverse of
// I - rho W, and residual Moran's I; the record's backend is the CPU's.
EconResult<SpatialRegressionModel> assemble_spatial_model(SpatialEstimates estimates, std::vector<double> y,
                                                          const SpatialWeights& weights,
                                                          const BackendSelection& selection);

EconResult<SpatialRegressionModel> fit_spatial_regression(SpatialModelKind kind, Rows x, std::vector<double> y,
                                                          const SpatialWeights& weights,
                                                          std::optional<std::string> backend);

// y with (I - rho W) y = b: a dense solve, or on an accelerator for large
// weights the fixed-point iteration y = b + rho W y. `levelled` takes each
// iterate's level off before it is narrowed and stops at 2e-6 of its largest
// distance from that level; otherwise the iterate is narrowed as it is and
// the stop is 2e-6 x max(1, largest |y|), the rule of models saved before.
EconResult<std::vector<double>> solve_spatial_lag_mean(const std::vector<double>& b, double rho,
                                                       const SpatialWeights& weights,
                                                       const BackendSelection& selection, bool levelled = false);
EconResult<std::vector<double>> predict_spatial_regression(const SpatialRegressionModel& model, Rows x,
                                                           const SpatialWeights& weights);

}  // namespace venlora::spatial_econ
