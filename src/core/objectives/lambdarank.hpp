#pragma once
// LambdaRank: pairs weighted by the change of NDCG a swap would cause.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/objectives/objective_terms.hpp"
#include "core/objectives/ranking.hpp"

namespace venlora::core {

struct LambdaRankObjective {
  static constexpr std::string_view kName = "lambdarank";
  static constexpr OutputTransform kOutputTransform = OutputTransform::Identity;
  static constexpr bool kRanking = true;
  static constexpr bool kNdcgWeighting = true;

  std::uint64_t output_dim() const { return 1; }
  ObjectiveResult<std::vector<double>> initial_raw_predictions(std::span<const double> targets,
                                                               OptionalWeights weights) const {
    return ranking_initial_raw_predictions(targets, weights);
  }
  ObjectiveResult<std::vector<GradientPair>> gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups groups) const {
    return ranking_gradients(targets, raw, weights, groups, kNdcgWeighting, std::nullopt);
  }
  ObjectiveResult<NamedMetric> evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups groups) const {
    return NamedMetric{"ndcg", VL_TRY(mean_ndcg(targets, raw, groups))};
  }
};

}  // namespace venlora::core
