#pragma once
// The 32-bit "dense -> tanh -> dense" batch: two dense layers of the selected
// back end with the 32-bit tanh of every hidden value between them.
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::nn {

// Weights in the dense layer's input-major layout; one output row per input
// row. A back-end failure keeps its text, as an invalid argument.
NeuralResult<std::vector<std::vector<float>>> run_dense_tanh_dense_f32(
    const accelerator::BackendSelection& selection, const std::vector<std::vector<float>>& rows,
    std::span<const float> hidden_weights, std::span<const float> hidden_biases,
    std::span<const float> output_weights, std::span<const float> output_biases);

}  // namespace venlora::neural::nn
