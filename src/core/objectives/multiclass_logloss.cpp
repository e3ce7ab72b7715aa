/*
 * Computes the softmax cross-entropy start values, gradient pairs and metric for integer class
 * labels. Raw values and pairs are row-major, so class k of row i sits at i * k_count + k. The
 * target check comes first in each method because labels are later used directly as indexes into
 * per-class storage.
 */
#include "core/objectives/multiclass_logloss.hpp"

#include <algorithm>
#include <cmath>

#include "core/objectives/row_loops.hpp"

namespace venlora::core {

namespace {
using objective_rows::kRowChunk;
using objective_rows::row_max;
}  // namespace

ObjectiveResult<std::vector<double>> MulticlassLogLossObjective::initial_raw_predictions(
    std::span<const double> y, OptionalWeights weights) const {
  const std::size_t n = y.size();
  const std::uint64_t k_count = class_count;
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_objective_weights(weights, n));
  std::vector<double> mass(k_count, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double w = weights ? (*weights)[i] : 1.0;
    mass[saturating_class_id(y[i])] += w;
    total += w;
  }
  std::vector<double> out(k_count, 0.0);
  // No rows or only zero weights: equal zeros favour no class and avoid dividing by zero.
  if (total <= 0.0) return out;
  // The floor applies to the mass, before the division, so an absent class stays finite. With
  // total 4, mass 3 gives log(0.75), about -0.29, and mass 0 gives about -29.0.
  for (std::uint64_t k = 0; k < k_count; ++k) out[k] = std::log(std::max(mass[k], 1e-12) / total);
  return out;
}

ObjectiveResult<std::vector<GradientPair>> MulticlassLogLossObjective::gradients(std::span<const double> y,
                                                                                 std::span<const double> raw,
                                                                                 OptionalWeights weights,
                                                                                 OptionalGroups) const {
  const std::size_t n = y.size();
  const std::uint64_t k_count = class_count;
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_raw_predictions(raw, n, k_count));
  VL_CHECK(check_objective_weights(weights, n));
  std::vector<GradientPair> out(n * k_count);
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    // Scratch belongs to one chunk, so chunks running at once don't overwrite each other's
    // exponentials.
    std::vector<double> e(k_count);
    for (std::size_t i = lo; i < hi; ++i) {
      auto row = raw.subspan(i * k_count, k_count);
      // Subtracting the maximum leaves the softmax unchanged but makes the largest exponential 1,
      // so nothing overflows and s is at least 1. Raw {1000, 999} gives e = {1, 0.368} and p of
      // about {0.731, 0.269}.
      double m = row_max(row);
      double s = 0.0;
      for (std::uint64_t k = 0; k < k_count; ++k) {
        e[k] = std::exp(row[k] - m);
        s += e[k];
      }
      double inv = 1.0 / s;
      double w = weights ? (*weights)[i] : 1.0;
      std::uint64_t label = saturating_class_id(y[i]);
      for (std::uint64_t k = 0; k < k_count; ++k) {
        double p = e[k] * inv;
        double t = k == label ? 1.0 : 0.0;
        // The hessian is only the diagonal term of each class. With p = 0.731 for the true class
        // and weight 1 the pair is about {-0.269, 0.197}.
        out[i * k_count + k] = {w * (p - t), w * p * (1.0 - p)};
      }
    }
  });
  return out;
}

ObjectiveResult<NamedMetric> MulticlassLogLossObjective::evaluate(std::span<const double> y,
                                                                  std::span<const double> raw, OptionalGroups) const {
  const std::size_t n = y.size();
  const std::uint64_t k_count = class_count;
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_raw_predictions(raw, n, k_count));
  const double sum = objective_rows::ordered_sum(n, [&](std::size_t i) {
    auto row = raw.subspan(i * k_count, k_count);
    double m = row_max(row);
    double s = 0.0;
    for (double x : row) s += std::exp(x - m);
    double q = std::exp(row[saturating_class_id(y[i])] - m) / s;
    // A label far below the row maximum can underflow to 0; the floor caps its loss near 34.5.
    q = std::max(q, 1e-15);
    return -std::log(std::min(q, 1.0));
  });
  return NamedMetric{"logloss", sum / static_cast<double>(n == 0 ? 1 : n)};
}

}  // namespace venlora::core
