/*
 * Moves the multiclass softmax, and the gradients and loss built on it, to the selected
 * accelerator when the batch is large enough. Gradients and loss both get their probabilities from
 * the shared softmax step and finish in double precision on the CPU. An empty optional tells the
 * caller to compute the result itself, while an error means the offload was attempted or needed
 * and could not be done.
 */
#include "core/booster/classifier_offload.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"

namespace venlora::core {

// Expects margins row by row, rows * columns in all. They are narrowed to single precision for the
// backend.
CoreResult<std::optional<std::vector<float>>> accelerated_row_softmax(const accelerator::BackendSelection& selection,
                                                                      std::span<const double> margins,
                                                                      std::uint64_t rows, std::uint64_t columns) {
  if (selection.selected == "cpu") return std::nullopt;
  // An overflowing product counts as large.
  bool overflow = columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / columns;
  if (!overflow && rows * columns < kAcceleratorMinimumBatch) return std::nullopt;
  // The last offset is rows x columns; check it before building any.
  if (overflow || rows * columns > std::numeric_limits<std::uint32_t>::max())
    return invalid_input("classifier softmax tensor exceeds u32 indexing");
  // Each row is a full segment of equal length: 3 rows of 4 columns give offsets 0, 4, 8, 12.
  std::vector<std::uint32_t> offsets(rows + 1);
  for (std::uint64_t i = 0; i <= rows; ++i) offsets[i] = static_cast<std::uint32_t>(i * columns);
  std::vector<float> values(margins.size());
  for (std::size_t i = 0; i < margins.size(); ++i) values[i] = static_cast<float>(margins[i]);
  auto probabilities = accelerator::run_csr_row_softmax(selection, offsets, values);
  if (!probabilities) return invalid_input(probabilities.error().display());
  return std::optional<std::vector<float>>(std::move(*probabilities));
}

CoreResult<std::optional<std::vector<GradientPair>>> accelerated_multiclass_gradients(
    ClassifierObjective objective, std::span<const double> y, std::span<const double> margins,
    std::span<const double> weights, std::uint64_t classes, const accelerator::BackendSelection& selection) {
  if (objective.is<BinaryLogLossObjective>()) return std::nullopt;
  VL_ASSERT(classes >= 2, "multiclass offload needs at least two classes");
  auto probabilities = VL_TRY(accelerated_row_softmax(selection, margins, y.size(), classes));
  if (!probabilities) return std::nullopt;
  // The smallest count bounds all three reads below.
  const std::size_t rows = std::min({y.size(), probabilities->size() / classes, weights.size()});
  std::vector<GradientPair> out;
  out.reserve(rows * classes);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint64_t label = saturating_class_id(y[i]);
    VL_ASSERT(label < classes, "validated class label");
    const double w = weights[i];
    for (std::uint64_t j = 0; j < classes; ++j) {
      const double p = static_cast<double>((*probabilities)[i * classes + j]);
      // With three equal margins and weight 1, p is 1/3: the label's class gets gradient -2/3, the
      // others 1/3, all with hessian 2/9. The hessian is not floored here; fit_rounds does that
      // before dividing.
      const double gradient = j == label ? w * (p - 1.0) : w * p;
      out.push_back({gradient, w * p * (1.0 - p)});
    }
  }
  return std::optional<std::vector<GradientPair>>(std::move(out));
}

CoreResult<std::optional<NamedMetric>> accelerated_multiclass_logloss(ClassifierObjective objective,
                                                                     std::span<const double> y,
                                                                     std::span<const double> margins,
                                                                     std::uint64_t rows, std::uint64_t classes,
                                                                     const accelerator::BackendSelection& selection) {
  if (objective.is<BinaryLogLossObjective>()) return std::nullopt;
  VL_ASSERT(classes >= 2, "multiclass offload needs at least two classes");
  auto probabilities = VL_TRY(accelerated_row_softmax(selection, margins, rows, classes));
  if (!probabilities) return std::nullopt;
  const std::size_t count = std::min<std::size_t>(probabilities->size() / classes, y.size());
  // Negative zero leaves any first term unchanged, even the -0.0 that -log(1) gives.
  double sum = -0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t label = saturating_class_id(y[i]);
    VL_ASSERT(label < classes, "validated class label");
    const double p = static_cast<double>((*probabilities)[i * classes + label]);
    // The inner maximum returns 1e-15 for a NaN too, so a term stays between 0 and about 34.5.
    sum += -std::log(std::min(1.0, std::max(1e-15, p)));
  }
  return std::optional<NamedMetric>(NamedMetric{"logloss", sum / static_cast<double>(y.size())});
}

}  // namespace venlora::core
