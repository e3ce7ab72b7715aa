#pragma once
// Operation front ends: each checks its inputs completely, then dispatches on
// the selected back end's name to the CPU reference kernel, a registered
// device kernel, or the fixed message for a back end that lacks it.
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/backend.hpp"

namespace venlora::accelerator {

// Rows times an input-major (in × out) weight matrix, plus the biases.
AccelResult<std::vector<std::vector<float>>> run_dense_layer(const BackendSelection& selection,
                                                             const std::vector<std::vector<float>>& features,
                                                             std::span<const float> weights,
                                                             std::span<const float> biases);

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

}  // namespace venlora::accelerator
