/*
 * Holds the input checks and output transforms that the objectives share, and the record that
 * forwards calls to whichever objective its variant holds. The objectives run the checks before
 * their loops, which then rely on finite values, matching lengths and labels in range. Most record
 * methods are a single std::visit; the leaf value, the prediction transform and the negated
 * gradients are built here, the last two from the forwarded calls.
 */
#include "core/objectives/objective.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "core/objectives/row_loops.hpp"

namespace venlora::core {

namespace {

using objective_rows::any_row;
using objective_rows::row_max;

}  // namespace

ObjectiveResult<void> check_finite_targets(std::span<const double> targets) {
  if (any_row(targets.size(), [&](std::size_t i) { return !std::isfinite(targets[i]); }))
    return objective_failure("objective targets must be finite");
  return {};
}

// Splitting on the sign means exp never gets a positive argument. With the second form alone, x =
// 1000 would become infinity over infinity, which is NaN.
double sigmoid(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  double e = std::exp(x);
  return e / (1.0 + e);
}

std::uint64_t saturating_class_id(double label) {
  if (!(label > 0.0)) return 0;  // negatives and NaN
  // The bound is 2^64, the first value that no longer fits; converting it or anything larger would
  // be undefined behaviour. Smaller labels are truncated, so 2.7 gives 2.
  if (label >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(label);
}

ObjectiveResult<void> check_binary_targets(std::span<const double> targets) {
  VL_CHECK(check_finite_targets(targets));
  if (any_row(targets.size(), [&](std::size_t i) {
        const double t = targets[i];
        // Allows for rounding in the labels: 1 - 1e-13 passes, 0.999 does not. The labels are not
        // snapped to 0 or 1 here.
        return !(std::fabs(t) <= 1e-12 || std::fabs(t - 1.0) <= 1e-12);
      }))
    return objective_failure("binary_logloss targets must be 0 or 1");
  return {};
}

ObjectiveResult<void> check_class_targets(std::span<const double> targets, std::uint64_t class_count) {
  VL_CHECK(check_finite_targets(targets));
  if (any_row(targets.size(), [&](std::size_t i) {
        const double t = targets[i];
        // Fractions such as 1.5 fail the trunc test. A huge label such as 1e30 saturates to the
        // largest id, which is at least any class_count, so it is rejected too.
        return t < 0.0 || t - std::trunc(t) != 0.0 || saturating_class_id(t) >= class_count;
      }))
    return objective_failure(
        fmt::format("multiclass_logloss targets must be integer class ids in [0, {})", class_count));
  return {};
}

ObjectiveResult<void> check_raw_predictions(std::span<const double> raw, std::size_t n, std::uint64_t dim) {
  // The order matters: dim is tested before it divides, and the division proves that n * dim
  // cannot wrap before the product is compared. Two rows with dim 3 need exactly six values.
  bool shape_ok = dim != 0 && n <= std::numeric_limits<std::size_t>::max() / dim && raw.size() == n * dim;
  if (!shape_ok)
    return objective_failure(fmt::format("raw prediction length {} does not match {} targets with output dimension {}",
                                         raw.size(), n, dim));
  if (any_row(raw.size(), [&](std::size_t i) { return !std::isfinite(raw[i]); }))
    return objective_failure("objective raw predictions must be finite");
  return {};
}

// Absent weights pass, and so do zeros, even if all are zero; callers that divide by the weight
// total must handle that case.
ObjectiveResult<void> check_objective_weights(OptionalWeights weights, std::size_t n) {
  if (!weights) return {};
  if (weights->size() != n)
    return objective_failure(fmt::format("objective weight length {} does not match {} targets", weights->size(), n));
  const std::span<const double> w = *weights;
  if (any_row(w.size(), [&](std::size_t i) { return !std::isfinite(w[i]) || w[i] < 0.0; }))
    return objective_failure("objective weights must be finite and non-negative");
  return {};
}

ObjectiveResult<std::vector<double>> apply_output_transform(OutputTransform transform, std::span<const double> raw,
                                                            std::uint64_t dim) {
  std::vector<double> out(raw.begin(), raw.end());
  switch (transform) {
    case OutputTransform::Identity:
      return out;
    case OutputTransform::Sigmoid:
      for (double& x : out) x = sigmoid(x);
      return out;
    case OutputTransform::Softmax: {
      // Makes every row slice below complete. An empty input with dim of at least 2 passes and
      // returns an empty result.
      if (dim < 2 || raw.size() % dim != 0)
        return objective_failure("softmax predictions must be a row-major matrix with at least two outputs");
      for (std::size_t start = 0; start < raw.size(); start += dim) {
        auto row = raw.subspan(start, dim);
        double m = row_max(row);
        double s = 0.0;
        for (std::size_t k = 0; k < dim; ++k) {
          // The same shift by the row maximum as in the multiclass loss, so predictions match the
          // probabilities behind its gradients.
          out[start + k] = std::exp(row[k] - m);
          s += out[start + k];
        }
        double inv = 1.0 / s;
        for (std::size_t k = 0; k < dim; ++k) out[start + k] = out[start + k] * inv;
      }
      return out;
    }
  }
  // Reached only by a value outside the enum, since each case above returns.
  return out;
}

std::string_view Objective::name() const {
  // The visitor gets a const reference, so the type must be decayed before its static members can
  // be named.
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kName; }, value);
}

bool Objective::is_ranking() const {
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kRanking; }, value);
}

std::uint64_t Objective::output_dim() const {
  return std::visit([](const auto& o) { return o.output_dim(); }, value);
}

OutputTransform Objective::output_transform() const {
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kOutputTransform; }, value);
}

ObjectiveResult<std::vector<double>> Objective::initial_raw_predictions(std::span<const double> y,
                                                                        OptionalWeights weights) const {
  return std::visit([&](const auto& o) { return o.initial_raw_predictions(y, weights); }, value);
}

ObjectiveResult<std::vector<GradientPair>> Objective::gradients(std::span<const double> y, std::span<const double> raw,
                                                                OptionalWeights weights, OptionalGroups groups) const {
  return std::visit([&](const auto& o) { return o.gradients(y, raw, weights, groups); }, value);
}

// The minimum of g * v + (h + lambda) * v^2 / 2 over v: g = -3, h = 2 and lambda = 1 give 1. A
// denominator of zero or less has no such minimum and yields 0. The active objective plays no
// part.
double Objective::newton_leaf_value(double g, double h, double lambda) const {
  double d = h + lambda;
  if (d <= 0.0) return 0.0;
  return -g / d;
}

ObjectiveResult<std::vector<double>> Objective::transform_predictions(std::span<const double> raw) const {
  return apply_output_transform(output_transform(), raw, output_dim());
}

ObjectiveResult<NamedMetric> Objective::evaluate(std::span<const double> y, std::span<const double> raw,
                                                 OptionalGroups groups) const {
  return std::visit([&](const auto& o) { return o.evaluate(y, raw, groups); }, value);
}

// Drops the hessians and flips the sign of each gradient, keeping the order of gradients(); a
// failure there is passed on.
ObjectiveResult<std::vector<double>> Objective::negative_gradients(std::span<const double> y,
                                                                   std::span<const double> raw,
                                                                   OptionalWeights weights,
                                                                   OptionalGroups groups) const {
  auto pairs = VL_TRY(gradients(y, raw, weights, groups));
  std::vector<double> out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = -pairs[i].gradient;
  return out;
}

}  // namespace venlora::core
