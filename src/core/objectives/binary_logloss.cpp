/*
 * Turns labels near 0 or 1 and per-row log-odds into a start value, gradient pairs and a mean
 * loss. Each method runs the shared input checks before its loops, so the loops can index labels,
 * raw values and weights by the same row number. The start value and the gradients use weights;
 * the metric counts rows equally.
 */
#include "core/objectives/binary_logloss.hpp"

#include <algorithm>
#include <cmath>

#include "core/objectives/row_loops.hpp"

namespace venlora::core {

namespace {
using objective_rows::kRowChunk;
}  // namespace

ObjectiveResult<std::vector<double>> BinaryLogLossObjective::initial_raw_predictions(std::span<const double> y,
                                                                                     OptionalWeights weights) const {
  const std::size_t n = y.size();
  VL_CHECK(check_binary_targets(y));
  VL_CHECK(check_objective_weights(weights, n));
  double p = 0.0;
  if (!weights) {
    double sum = 0.0;
    for (double t : y) sum += t;
    p = n == 0 ? 0.0 : sum / static_cast<double>(n);
  } else {
    double a = 0.0, w_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      a += (*weights)[i] * y[i];
      w_sum += (*weights)[i];
    }
    p = w_sum > 0.0 ? a / w_sum : 0.0;
  }
  // Keeps the log-odds finite when the labels are all alike: p = 0, also the result for no rows or
  // zero total weight, becomes 1e-12 and gives about -27.6. Three positives in four equal rows
  // give p = 0.75 and log(3), about 1.10.
  p = std::min(std::max(p, 1e-12), 1.0 - 1e-12);
  return std::vector<double>{std::log(p / (1.0 - p))};
}

ObjectiveResult<std::vector<GradientPair>> BinaryLogLossObjective::gradients(std::span<const double> y,
                                                                             std::span<const double> raw,
                                                                             OptionalWeights weights,
                                                                             OptionalGroups) const {
  const std::size_t n = y.size();
  VL_CHECK(check_binary_targets(y));
  VL_CHECK(check_raw_predictions(raw, n, 1));
  VL_CHECK(check_objective_weights(weights, n));
  std::vector<GradientPair> out(n);
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      double w = weights ? (*weights)[i] : 1.0;
      double p = sigmoid(raw[i]);
      // First and second derivative of the loss by the raw value. Raw 0, label 1 and weight 2 give
      // p = 0.5 and the pair {-1, 0.5}.
      out[i] = {w * (p - y[i]), w * p * (1.0 - p)};
    }
  });
  return out;
}

ObjectiveResult<NamedMetric> BinaryLogLossObjective::evaluate(std::span<const double> y, std::span<const double> raw,
                                                              OptionalGroups) const {
  const std::size_t n = y.size();
  VL_CHECK(check_binary_targets(y));
  VL_CHECK(check_raw_predictions(raw, n, 1));
  const double sum = objective_rows::ordered_sum(n, [&](std::size_t i) {
    // Bounding c keeps both logarithms finite and caps one row's loss near 34.5.
    double c = std::min(std::max(sigmoid(raw[i]), 1e-15), 1.0 - 1e-15);
    // With a label of exactly 0 or 1 one logarithm is multiplied by zero:
    // the product is -0 (both logarithms are negative), and adding -0
    // changes nothing, so the other logarithm alone is the same number.
    if (y[i] == 0.0) return -std::log(1.0 - c);
    if (y[i] == 1.0) return -std::log(c);
    // Reached by labels that are within the check's 1e-12 tolerance but not exactly 0 or 1.
    return -(y[i] * std::log(c) + (1.0 - y[i]) * std::log(1.0 - c));
  });
  return NamedMetric{"logloss", n == 0 ? 0.0 : sum / static_cast<double>(n)};
}

}  // namespace venlora::core
