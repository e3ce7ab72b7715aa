#pragma once
// Quantile and interval scores of point, quantile and interval forecasts.
// Every operation checks its inputs in a fixed order, resolves its backend
// ("cpu" when none is named) and computes its differences on the CPU or, for
// large workloads on a selected accelerator, through the affine operation.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "prob/error.hpp"
#include "prob/scores/rows.hpp"

namespace venlora::prob {

using OptionalText = std::optional<std::string>;
// Borrowed for the call; absent means no weights.
using OptionalWeights = std::optional<std::span<const double>>;

ProbResult<double> prob_pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                     double quantile, const OptionalText& backend,
                                     const OptionalWeights& sample_weight);

// (coverage, mean width).
ProbResult<std::pair<double, double>> prob_interval_coverage_and_width(std::span<const double> actual,
                                                                      std::span<const double> lower,
                                                                      std::span<const double> upper,
                                                                      const OptionalText& backend,
                                                                      const OptionalWeights& sample_weight);
ProbResult<double> prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                          std::span<const double> upper, const OptionalText& backend,
                                          const OptionalWeights& sample_weight);
// The width with the lower bounds standing in for the actual values, so its
// messages name the lower bounds "actual".
ProbResult<double> prob_mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                                            const OptionalText& backend, const OptionalWeights& sample_weight);

// Twice the mean pinball loss over observations and levels.
ProbResult<double> prob_crps_approximation(std::span<const double> actual, std::span<const double> quantiles,
                                           const RowsView& predictions,
                                           const OptionalText& backend);

struct CentralInterval {
  double alpha = 0.0;
  std::vector<double> lower;
  std::vector<double> upper;
};

// Normalised by the total weight 0.5 + sum of alpha / 2.
ProbResult<double> prob_weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                                                const std::vector<CentralInterval>& intervals,
                                                const OptionalText& backend);

// The pinball term of a residual at level q.
inline double pinball_term(double q, double r) {
  double a = q * r, b = (q - 1.0) * r;
  return a > b ? a : b;
}

}  // namespace venlora::prob
