#pragma once
// The objectives of the boosted classifier: base raw outputs, per-output
// gradient pairs, output transforms and the training metric, behind one record
// whose variant names the implementation.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/objectives/binary_logloss.hpp"
#include "core/objectives/multiclass_logloss.hpp"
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

using OptionalWeights = std::optional<std::span<const double>>;
using OptionalGroups = std::optional<std::span<const std::uint64_t>>;

// One header per objective; adding one is its header and one entry here.
using ObjectiveKinds = std::variant<BinaryLogLossObjective, MulticlassLogLossObjective>;

struct Objective {
  ObjectiveKinds value;

  std::string_view name() const;
  std::uint8_t kind() const;
  std::uint64_t output_dim() const;
  OutputTransform output_transform() const;
  ObjectiveResult<std::vector<double>> initial_raw_predictions(std::span<const double> targets,
                                                               OptionalWeights weights) const;
  ObjectiveResult<std::vector<GradientPair>> gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups groups) const;
  double newton_leaf_value(double gradient_sum, double hessian_sum, double lambda) const;
  ObjectiveResult<std::vector<double>> transform_predictions(std::span<const double> raw) const;
  ObjectiveResult<NamedMetric> evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups groups) const;
  ObjectiveResult<std::vector<double>> negative_gradients(std::span<const double> targets,
                                                          std::span<const double> raw, OptionalWeights weights,
                                                          OptionalGroups groups) const;
};

// The overflow-free logistic function.
double sigmoid(double x);

// Applies a transform to row-major raw outputs with `dim` values per row.
ObjectiveResult<std::vector<double>> apply_output_transform(OutputTransform transform, std::span<const double> raw,
                                                            std::uint64_t dim);

// Shared input checks, exposed for the fits that run them ahead of the
// objective.
ObjectiveResult<void> check_binary_targets(std::span<const double> targets);
ObjectiveResult<void> check_class_targets(std::span<const double> targets, std::uint64_t class_count);
ObjectiveResult<void> check_raw_predictions(std::span<const double> raw, std::size_t n, std::uint64_t dim);
ObjectiveResult<void> check_objective_weights(OptionalWeights weights, std::size_t n);

// A label as an unsigned class id, saturating at both ends.
std::uint64_t saturating_class_id(double label);

}  // namespace venlora::core
