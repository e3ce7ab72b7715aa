#pragma once
// The concentrated Gaussian log-likelihood of one spatial parameter and its
// maximisation: a 201-point grid evaluated in parallel, then 80 golden-section
// steps on the two grid cells around the best point.
#include <optional>
#include <vector>

#include "spatial_econ/dense/dense.hpp"
#include "spatial_econ/operator/weights_ops.hpp"

namespace venlora::spatial_econ {

struct LikelihoodCandidate {
  std::vector<double> coefficients;
  double parameter = 0.0;
  double log_likelihood = 0.0;
};

// What every evaluation of one fit reads. `lagged_design` is set for the
// error model (the lag of every design column), unset for the lag model.
struct EvaluationContext {
  const std::vector<double>& y;
  const std::vector<double>& wy;
  const Matrix& design;
  const Matrix* lagged_design;
  const SpatialWeights& weights;
  // For the error model, optional: the design and its lag with every column
  // but the intercept's less its mean, and those means. A transformed design
  // far from zero rounds the spread of its columns by the level, differently
  // at each lambda; a refused solve is retried on these instead.
  const Matrix* centred_design = nullptr;
  const Matrix* centred_lagged_design = nullptr;
  const std::vector<double>* column_means = nullptr;
};

// I - theta W, after the admissibility check under "spatial parameter".
EconResult<Matrix> spatial_operator_matrix(double theta, const SpatialWeights& weights);
EconResult<double> gaussian_log_likelihood(const std::vector<double>& residuals, double log_det);
// `retry_design`, when given, is what a refused plain solve is solved again
// on: the design with `retry_shift[j]` times the first column taken from each
// column j (both of the design's width); the intercept takes the shifts back.
EconResult<LikelihoodCandidate> concentrated_log_likelihood(double theta, const Matrix& design,
                                                            const std::vector<double>& target,
                                                            const SpatialWeights& weights, bool parallel_rows,
                                                            const Matrix* retry_design = nullptr,
                                                            const std::vector<double>* retry_shift = nullptr);
EconResult<LikelihoodCandidate> evaluate_candidate(double theta, const EvaluationContext& context, bool parallel_rows);
EconResult<LikelihoodCandidate> concentrated_likelihood_search(double bound, const EvaluationContext& context);

}  // namespace venlora::spatial_econ
