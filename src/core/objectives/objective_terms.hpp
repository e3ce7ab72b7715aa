#pragma once
// What the objectives of the boosted classifier and ranker are built from:
// gradient pairs, named metrics, their result type and the input checks and
// output transforms they share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/objectives/output_transform.hpp"
#include "support/result.hpp"

namespace venlora::core {

struct GradientPair {
  double gradient = 0.0;
  double hessian = 0.0;
  bool operator==(const GradientPair&) const = default;
};

struct NamedMetric {
  std::string_view name;
  double value = 0.0;
};

// Objective failures carry one message and no partial result.
template <class T>
using ObjectiveResult = Result<T, std::string>;

// An objective's failure with its message.
inline std::unexpected<std::string> objective_failure(std::string message) {
  return std::unexpected(std::move(message));
}

using OptionalWeights = std::optional<std::span<const double>>;
using OptionalGroups = std::optional<std::span<const std::uint64_t>>;

// The overflow-free logistic function.
double sigmoid(double x);

// Applies a transform to row-major raw outputs with `dim` values per row.
ObjectiveResult<std::vector<double>> apply_output_transform(OutputTransform transform, std::span<const double> raw,
                                                            std::uint64_t dim);

// Shared input checks, exposed for the fits that run them ahead of the
// objective.
ObjectiveResult<void> check_finite_targets(std::span<const double> targets);
ObjectiveResult<void> check_binary_targets(std::span<const double> targets);
ObjectiveResult<void> check_class_targets(std::span<const double> targets, std::uint64_t class_count);
ObjectiveResult<void> check_raw_predictions(std::span<const double> raw, std::size_t n, std::uint64_t dim);
ObjectiveResult<void> check_objective_weights(OptionalWeights weights, std::size_t n);

// A label as an unsigned class id, saturating at both ends.
std::uint64_t saturating_class_id(double label);

}  // namespace venlora::core
