#pragma once
// Binary log-loss: one raw output per row, the positive class's log-odds.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/objectives/objective_terms.hpp"

namespace venlora::core {

struct BinaryLogLossObjective {
  static constexpr std::string_view kName = "binary_logloss";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"binary", "logloss"}};
  // The name the model files record.
  static constexpr std::string_view kJsonTag = "BinaryLogLoss";
  static constexpr OutputTransform kOutputTransform = OutputTransform::Sigmoid;
  static constexpr bool kRanking = false;

  std::uint64_t output_dim() const { return 1; }
  ObjectiveResult<std::vector<double>> initial_raw_predictions(std::span<const double> targets,
                                                               OptionalWeights weights) const;
  ObjectiveResult<std::vector<GradientPair>> gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups groups) const;
  ObjectiveResult<NamedMetric> evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups groups) const;
};

}  // namespace venlora::core
