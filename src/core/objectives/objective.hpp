#pragma once
// The objectives of the boosted classifier and ranker: base raw outputs,
// per-output gradient pairs, output transforms and the training metric,
// behind one record whose variant names the implementation.
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/objectives/binary_logloss.hpp"
#include "core/objectives/lambdarank.hpp"
#include "core/objectives/multiclass_logloss.hpp"
#include "core/objectives/objective_terms.hpp"
#include "core/objectives/output_transform.hpp"
#include "core/objectives/pairwise_logit.hpp"

namespace venlora::core {

// What every objective carries; the record reaches it through std::visit.
template <class O>
concept BoostingObjective = requires(const O& o, std::span<const double> values, OptionalWeights weights,
                                     OptionalGroups groups) {
  { O::kName } -> std::convertible_to<std::string_view>;
  { O::kOutputTransform } -> std::convertible_to<OutputTransform>;
  // Ranking objectives rank rows within groups; the others ignore groups.
  { O::kRanking } -> std::convertible_to<bool>;
  { o.output_dim() } -> std::same_as<std::uint64_t>;
  { o.initial_raw_predictions(values, weights) } -> std::same_as<ObjectiveResult<std::vector<double>>>;
  { o.gradients(values, values, weights, groups) } -> std::same_as<ObjectiveResult<std::vector<GradientPair>>>;
  { o.evaluate(values, values, groups) } -> std::same_as<ObjectiveResult<NamedMetric>>;
};

// One header per objective; adding one is its header and one entry here.
using ObjectiveKinds =
    std::variant<BinaryLogLossObjective, MulticlassLogLossObjective, PairwiseLogitObjective, LambdaRankObjective>;

template <class V>
inline constexpr bool kAllBoostingObjectives = false;
template <class... O>
inline constexpr bool kAllBoostingObjectives<std::variant<O...>> = (BoostingObjective<O> && ...);
static_assert(kAllBoostingObjectives<ObjectiveKinds>);

struct Objective {
  ObjectiveKinds value;

  std::string_view name() const;
  // The ranking alternatives rank rows within groups; the others ignore groups.
  bool is_ranking() const;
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

}  // namespace venlora::core
