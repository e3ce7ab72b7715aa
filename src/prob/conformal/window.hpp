#pragma once
// Conformal residual quantiles over row windows: the window check, the
// finite-sample rank rule and the split, weighted, group and rolling-origin
// quantiles. The window is checked for order only; it selects no rows.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "prob/error.hpp"

namespace venlora::prob {

struct ConformalRowWindow {
  std::uint64_t train_end_exclusive = 0;
  std::uint64_t calibration_start = 0;
  std::uint64_t calibration_end_exclusive = 0;
  std::uint64_t test_start = 0;
};

ProbStatus validate_conformal_row_window(const ConformalRowWindow& window);
// "alpha must be finite and in (0, 1)".
ProbStatus validate_conformal_alpha(double alpha);

// The 0-based position ceil((1 - alpha)(n + 1)) - 1, clamped to [0, n - 1];
// n is at least 1.
std::size_t conformal_rank_position(std::size_t n, double alpha);
// The value at rank ceil((1 - alpha)(n + 1)) of ascending values, clamped to
// the largest; `sorted` is not empty.
double conformal_rank_value(std::span<const double> sorted, double alpha);

ProbResult<double> split_conformal_residual_quantile(std::span<const double> actual,
                                                     std::span<const double> prediction, double alpha,
                                                     const ConformalRowWindow& window);
ProbResult<double> weighted_conformal_residual_quantile(std::span<const double> actual,
                                                        std::span<const double> prediction,
                                                        std::span<const double> weights, double alpha,
                                                        const ConformalRowWindow& window);
// One quantile per distinct label, in byte order of the labels.
ProbResult<std::map<std::string, double>> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                             std::span<const double> prediction,
                                                                             const std::vector<std::string>& groups,
                                                                             double alpha,
                                                                             const ConformalRowWindow& window);
ProbResult<std::vector<double>> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                            std::span<const double> prediction,
                                                                            std::span<const std::uint64_t> cutoffs,
                                                                            double alpha);

// The compact JSON object of a group result: labels as keys, null for an
// infinite quantile.
std::string write_group_quantiles_json(const std::map<std::string, double>& quantiles);

// The rank rule on a copy of the residuals after their own checks.
ProbResult<double> conformal_quantile_of_residuals(std::span<const double> residuals, double alpha);

}  // namespace venlora::prob
