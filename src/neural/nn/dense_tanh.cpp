/*
 * Chains two dense-layer calls on the same back end with an element-wise tanh between them; a
 * failure in the first call returns at once, before the tanh and the second call.
 */
#include "neural/nn/dense_tanh.hpp"

#include <cmath>

#include "accelerator/cpu/operations.hpp"

namespace venlora::neural::nn {

NeuralResult<std::vector<std::vector<float>>> run_dense_tanh_dense_f32(
    const accelerator::BackendSelection& selection, const std::vector<std::vector<float>>& rows,
    std::span<const float> hidden_weights, std::span<const float> hidden_biases,
    std::span<const float> output_weights, std::span<const float> output_biases) {
  auto hidden = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, rows, hidden_weights, hidden_biases)));
  // Overwrites the hidden rows in place, so the second call reads them without another buffer.
  for (auto& row : hidden)
    for (float& v : row) v = std::tanh(v);
  return from_accelerator(accelerator::run_dense_layer(selection, hidden, output_weights, output_biases));
}

}  // namespace venlora::neural::nn
