#pragma once
// Operation front ends: each checks its inputs completely, then dispatches on
// the selected back end's name to the CPU reference kernel, a registered
// device kernel, or the fixed message for a back end that lacks it.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"

namespace venlora::accelerator {

// Per row: intercept + sum over columns of (feature - mean) * weight.
AccelResult<std::vector<double>> run_affine_scores(const BackendSelection& selection,
                                                   const std::vector<std::vector<double>>& features,
                                                   std::span<const double> means, std::span<const double> weights,
                                                   std::span<const double> intercepts);

// What run_dense_layer refuses of its parameters alone, in its order and with
// its texts: rows of no width or no biases, a weight count other than
// in_width times the biases, a non-finite weight or bias. The weight matrix
// may come in consecutive blocks, as a stored layer keeps it.
AccelResult<void> check_dense_parameters(std::size_t in_width, std::span<const std::span<const float>> weight_blocks,
                                         std::span<const float> biases);

// Rows times an input-major (in × out) weight matrix, plus the biases.
AccelResult<std::vector<std::vector<float>>> run_dense_layer(const BackendSelection& selection,
                                                             const std::vector<std::vector<float>>& features,
                                                             std::span<const float> weights,
                                                             std::span<const float> biases);

// Logistic sigmoid of the dot product of each (source, target) pair.
AccelResult<std::vector<double>> run_pair_sigmoid_scores(const BackendSelection& selection,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);

// |left_i - right_j|^2 for every pair of rows, through the dense layer.
AccelResult<std::vector<std::vector<float>>> run_pairwise_squared_distances(const BackendSelection& selection,
                                                                            const std::vector<std::vector<float>>& left,
                                                                            const std::vector<std::vector<float>>& right);

// Softmax over the stored entries of each CSR row.
AccelResult<std::vector<float>> run_csr_row_softmax(const BackendSelection& selection,
                                                    std::span<const std::uint32_t> indptr,
                                                    std::span<const float> logits);

// Each node receives the weighted sum of its listed neighbours' features.
AccelResult<std::vector<float>> run_csr_diffusion(const BackendSelection& selection,
                                                  std::span<const std::uint32_t> indptr,
                                                  std::span<const std::uint32_t> indices,
                                                  std::span<const float> weights, std::uint32_t channels,
                                                  std::span<const float> values);

// The gradients of the diffusion with respect to the values and to the edge
// weights (the weight gradient sums over batches and channels).
AccelResult<std::pair<std::vector<float>, std::vector<float>>> run_csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint32_t channels, std::span<const float> values,
    std::span<const float> output_grad);

// The gradient of the row softmax with respect to its logits, given the
// softmax outputs as `weights`.
AccelResult<std::vector<float>> run_csr_row_softmax_backward(const BackendSelection& selection,
                                                             std::span<const std::uint32_t> indptr,
                                                             std::span<const float> weights,
                                                             std::span<const float> output_grad);

}  // namespace venlora::accelerator
