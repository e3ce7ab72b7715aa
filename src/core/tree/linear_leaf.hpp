#pragma once
// Weighted ridge regression fitted on one leaf's rows.
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

struct LinearLeafModel {
  double intercept = 0.0;
  std::vector<double> coefficients;
  std::vector<std::uint64_t> features;
};

// Solves the ridge-penalised weighted normal equations of an intercept plus the
// given features (the intercept is not penalised).
CoreResult<LinearLeafModel> fit_linear_leaf(std::span<const std::vector<double>> x, std::span<const double> y,
                                            std::span<const double> w, std::vector<std::uint64_t> features,
                                            double lambda_l2);

}  // namespace venlora::core
