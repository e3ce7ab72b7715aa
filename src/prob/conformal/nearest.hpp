#pragma once
// Locally adaptive conformal quantiles: per query point, the rank rule over
// the residuals of its nearest calibration rows in the plane.
#include <cstdint>
#include <span>
#include <vector>

#include "prob/conformal/window.hpp"
#include "prob/scores/quantile_scores.hpp"

namespace venlora::prob {

struct NearestConformalInputs {
  std::span<const double> actual, prediction;
  std::span<const double> calibration_x, calibration_y;
  std::span<const double> query_x, query_y;
  std::uint64_t neighbor_count = 0;
  double alpha = 0.0;
  ConformalRowWindow window;
};

ProbResult<std::vector<double>> nearest_conformal_residual_quantiles(const NearestConformalInputs& in,
                                                                     const OptionalText& backend);

}  // namespace venlora::prob
