/*
 * Declares kernels that take ordinary host memory and give ordinary host memory back, so no WebGPU
 * object appears in a signature. Inference and gradient kernels return new vectors, while the
 * training kernels write through mutable spans and report success or an error. The CSR and
 * optimiser hosts share one path: fetch the shared device, check sizes, upload, dispatch, stage
 * the read-back, finish the recording, then wait for the data. Errors at any of these steps come
 * back through AccelResult.
 */
#pragma once
// The WebGPU kernel hosts. The front ends have validated every input; a host
// checks only the device, the device limits and the device's own verdict.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::accelerator::webgpu {

// Unlike the other kernels it takes the caller's selection and returns a report instead of
// computed values.
AccelResult<DispatchReport> webgpu_dispatch_probe(BackendSelection selection, std::uint64_t len);

AccelResult<std::vector<float>> webgpu_layer_norm(std::span<const float> x, std::uint64_t rows, std::uint64_t width,
                                                  std::span<const float> gamma, std::span<const float> beta);
// WGSL has no 64-bit float type, so these doubles cannot be bound to a program as they stand.
AccelResult<std::vector<double>> webgpu_affine_scores(const std::vector<std::vector<double>>& features,
                                                      std::span<const double> means, std::span<const double> weights,
                                                      std::span<const double> intercepts);
AccelResult<std::vector<std::vector<float>>> webgpu_dense_layer(const std::vector<std::vector<float>>& rows,
                                                                std::span<const float> weights,
                                                                std::span<const float> biases);

// indptr holds one offset more than there are rows, and indices and weights run in parallel, one
// element per edge: indptr {0, 2, 3} gives row 0 the edges 0 and 1, and row 1 the edge 2. The
// result has as many elements as values; empty values give an empty result, though the device must
// still be obtained first.
AccelResult<std::vector<float>> webgpu_csr_diffusion(std::span<const std::uint32_t> indptr,
                                                     std::span<const std::uint32_t> indices,
                                                     std::span<const float> weights, std::uint32_t channels,
                                                     std::span<const float> values);
// A per-entry program over the stored entries of each row: the row softmax
// (no second array) or its backward pass (the gradient as second array),
// which loop `passes` times over an entry's row.
AccelResult<std::vector<float>> webgpu_csr_row_kernel(std::span<const std::uint32_t> indptr,
                                                      std::span<const float> first,
                                                      std::optional<std::span<const float>> second,
                                                      std::string_view program, std::string_view operation,
                                                      std::uint64_t passes);
// The first vector is the gradient for values and the second the gradient for weights, each as
// long as the array it belongs to. Either one is empty when its array is. grad must have the
// length of values.
AccelResult<std::pair<std::vector<float>, std::vector<float>>> webgpu_csr_diffusion_backward(
    std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices, std::span<const float> weights,
    std::uint32_t channels, std::span<const float> values, std::span<const float> grad);

// Parameters are overwritten only when the whole run succeeded.
AccelResult<void> webgpu_tanh_mlp_training(const std::vector<std::vector<float>>& rows, std::span<const float> targets,
                                           std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                           std::span<float> parameters);

// Leaves its inputs as they are; the train step below is the variant that changes state.
AccelResult<std::vector<float>> webgpu_scalar_graph(std::span<const float> values, std::span<const std::uint8_t> opcodes,
                                                    std::span<const std::uint32_t> left,
                                                    std::span<const std::uint32_t> right);
// The mutable state is replaced only after every read-back arrived.
AccelResult<float> webgpu_scalar_graph_train_step(std::span<const float> values, std::span<const std::uint8_t> opcodes,
                                                  std::span<const std::uint32_t> left,
                                                  std::span<const std::uint32_t> right,
                                                  std::span<const std::uint32_t> parameter_index, std::uint64_t loss,
                                                  std::span<float> parameters, std::span<float> first_moments,
                                                  std::span<float> second_moments, std::uint32_t step,
                                                  float learning_rate, float weight_decay);

// Takes float embeddings but returns double scores. The pair indices are 64-bit, a width WGSL has
// no integer type for.
AccelResult<std::vector<double>> webgpu_pair_sigmoid_scores(
    const std::vector<std::vector<float>>& embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);
// Every array must have the length of parameters, since that one length sizes the dispatch and all
// three read-backs. The gradient is only read. If any read-back fails, none of the three mutable
// arrays has been touched.
AccelResult<void> webgpu_adamw_step(std::span<float> parameters, std::span<float> first_moments,
                                    std::span<float> second_moments, std::span<const float> gradient,
                                    std::uint32_t step, float learning_rate, float weight_decay);

}  // namespace venlora::accelerator::webgpu
