/*
 * Declares an objective whose runtime class count sets the accepted labels, the row width and the
 * number of start values.
 */
#pragma once
// Multiclass log-loss: one raw output per class and row.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/objectives/objective_terms.hpp"

namespace venlora::core {

struct MulticlassLogLossObjective {
  // With 3, labels 0, 1 and 2 are accepted and two rows need six raw values. The softmax transform
  // rejects fewer than two outputs.
  std::uint64_t class_count = 2;

  static constexpr std::string_view kName = "multiclass_logloss";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"multiclass", "multi_logloss"}};
  // The name the model files record.
  static constexpr std::string_view kJsonTag = "MulticlassLogLoss";
  static constexpr OutputTransform kOutputTransform = OutputTransform::Softmax;
  static constexpr bool kRanking = false;

  std::uint64_t output_dim() const { return class_count; }
  // Returns one start value per class, not per row.
  ObjectiveResult<std::vector<double>> initial_raw_predictions(std::span<const double> targets,
                                                               OptionalWeights weights) const;
  // Returns one pair per row and class, row by row; groups are ignored.
  ObjectiveResult<std::vector<GradientPair>> gradients(std::span<const double> targets, std::span<const double> raw,
                                                       OptionalWeights weights, OptionalGroups groups) const;
  // Takes no weights, so each row counts equally in the mean.
  ObjectiveResult<NamedMetric> evaluate(std::span<const double> targets, std::span<const double> raw,
                                        OptionalGroups groups) const;
};

}  // namespace venlora::core
