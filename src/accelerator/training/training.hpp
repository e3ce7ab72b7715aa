#pragma once
// Training building blocks: one AdamW step over flat tensors, layer
// normalisation of matrix rows, and per-row SGD training of a one-hidden-layer
// tanh network. Each checks all inputs before anything is touched, so a
// refused call leaves the mutable tensors as they were.
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"

namespace venlora::accelerator {

// Decay enters the gradient before the moments; bias-corrected, epsilon 1e-8.
AccelResult<void> run_adamw_step(const BackendSelection& selection, std::span<float> parameters,
                                 std::span<float> first_moment, std::span<float> second_moment,
                                 std::span<const float> gradients, std::uint64_t step, float learning_rate,
                                 float weight_decay);

// Per row: (x - mean) / sqrt(population variance + 1e-5) * gamma + beta.
AccelResult<std::vector<float>> run_layer_norm(const BackendSelection& selection, std::span<const float> values,
                                               std::uint64_t rows, std::uint64_t width, std::span<const float> gamma,
                                               std::span<const float> beta);

// Parameters: h x n first-layer weights (unit-major), h hidden biases, h
// output weights, one output bias. Trained in place on the squared error.
AccelResult<void> run_tanh_mlp_training(const BackendSelection& selection,
                                        const std::vector<std::vector<float>>& inputs, std::span<const float> targets,
                                        std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                        std::span<float> parameters);

}  // namespace venlora::accelerator
