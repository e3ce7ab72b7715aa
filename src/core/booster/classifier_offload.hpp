#pragma once
// The multiclass softmax on the selected accelerator: gradients and the
// training metric formed from probabilities computed by the back end. Each
// operation answers nothing when the work stays on the CPU.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/classifier_objective.hpp"
#include "core/error.hpp"
#include "core/objectives/objective.hpp"

namespace venlora::core {

// Below this many cells (or multiply-adds) the CPU computes in f64.
inline constexpr std::uint64_t kAcceleratorMinimumBatch = 16384;

CoreResult<std::optional<std::vector<float>>> accelerated_row_softmax(const accelerator::BackendSelection& selection,
                                                                      std::span<const double> margins,
                                                                      std::uint64_t rows, std::uint64_t columns);

CoreResult<std::optional<std::vector<GradientPair>>> accelerated_multiclass_gradients(
    ClassifierObjective objective, std::span<const double> y, std::span<const double> margins,
    std::span<const double> weights, std::uint64_t classes, const accelerator::BackendSelection& selection);

CoreResult<std::optional<NamedMetric>> accelerated_multiclass_logloss(ClassifierObjective objective,
                                                                     std::span<const double> y,
                                                                     std::span<const double> margins,
                                                                     std::uint64_t rows, std::uint64_t classes,
                                                                     const accelerator::BackendSelection& selection);

}  // namespace venlora::core
