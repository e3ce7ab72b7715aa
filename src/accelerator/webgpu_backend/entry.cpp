/*
 * Builds the table entry through which the rest of the program reaches the WebGPU kernels. Each
 * slot holds a lambda without captures that passes its arguments to a host in the webgpu namespace
 * and hands back that host's result, error included, unchanged. Building the entry neither
 * requests the device nor runs a kernel; that happens when a slot is called. The numeric slots
 * drop the BackendSelection they are given, because the hosts work on the one shared device, and
 * only the dispatch probe passes it on.
 */
#include "accelerator/webgpu_backend/entry.hpp"

#include "accelerator/webgpu_backend/device.hpp"
#include "accelerator/webgpu_backend/kernels.hpp"
#include "accelerator/webgpu_backend/wgsl.hpp"

namespace venlora::accelerator {

namespace wg = webgpu;

// Returns a fresh entry by value on each call. The entry holds no device reference of its own, so
// it can be built before anything is known about the adapter.
DeviceBackend webgpu_device_backend() {
  DeviceBackend b;
  b.name = "webgpu";
  // Wrapped in a lambda so that the question is asked when the slot is called, not while the table
  // is being filled.
  b.available = [] { return wg::webgpu_available(); };
  // Kept apart from availability: a software adapter can be available to a caller who asks for it
  // and still be passed over by "auto".
  b.preferred_by_auto = [] { return wg::webgpu_preferred_by_auto(); };
  // Scores stay in double precision on both sides of this slot, whereas the dense layer below
  // takes and returns floats.
  b.affine_scores = [](const BackendSelection&, const std::vector<std::vector<double>>& features,
                       std::span<const double> means, std::span<const double> weights,
                       std::span<const double> intercepts) {
    return wg::webgpu_affine_scores(features, means, weights, intercepts);
  };
  b.dense_layer = [](const BackendSelection&, const std::vector<std::vector<float>>& features,
                     std::span<const float> weights, std::span<const float> biases) {
    return wg::webgpu_dense_layer(features, weights, biases);
  };
  b.pair_sigmoid_scores = [](const BackendSelection&, const std::vector<std::vector<float>>& embeddings,
                             std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
    return wg::webgpu_pair_sigmoid_scores(embeddings, pairs);
  };
  // Both row softmax slots go through one host. The forward pass has no second array and is
  // charged 2 rounds per stored entry of the longest row: with 65 offsets and a longest row of 100
  // the host counts 2 * 100 + 7 = 207.
  b.csr_row_softmax = [](const BackendSelection&, std::span<const std::uint32_t> indptr, std::span<const float> logits) {
    return wg::webgpu_csr_row_kernel(indptr, logits, std::nullopt, wg::wgsl::row_softmax, "row softmax", 2);
  };
  b.csr_diffusion = [](const BackendSelection&, std::span<const std::uint32_t> indptr,
                       std::span<const std::uint32_t> indices, std::span<const float> weights, std::uint32_t channels,
                       std::span<const float> values) {
    return wg::webgpu_csr_diffusion(indptr, indices, weights, channels, values);
  };
  b.csr_diffusion_backward = [](const BackendSelection&, std::span<const std::uint32_t> indptr,
                                std::span<const std::uint32_t> indices, std::span<const float> weights,
                                std::uint32_t channels, std::span<const float> values,
                                std::span<const float> output_grad) {
    return wg::webgpu_csr_diffusion_backward(indptr, indices, weights, channels, values, output_grad);
  };
  // Here the output gradient is the second array and the pass count is 1, so the same graph counts
  // 100 + 7 = 107. Program, label, second array and pass count belong together and must be changed
  // together.
  b.csr_row_softmax_backward = [](const BackendSelection&, std::span<const std::uint32_t> indptr,
                                  std::span<const float> weights, std::span<const float> output_grad) {
    return wg::webgpu_csr_row_kernel(indptr, weights, output_grad, wg::wgsl::row_softmax_backward,
                                     "row softmax backward", 1);
  };
  // The three mutable spans are both input and output: the host overwrites them on success, and
  // the result carries only success or an error.
  b.adamw_step = [](const BackendSelection&, std::span<float> parameters, std::span<float> first_moment,
                    std::span<float> second_moment, std::span<const float> gradients, std::uint64_t step,
                    float learning_rate, float weight_decay) {
    return wg::webgpu_adamw_step(parameters, first_moment, second_moment, gradients, static_cast<std::uint32_t>(step),
                                 learning_rate, weight_decay);
  };
  b.layer_norm = [](const BackendSelection&, std::span<const float> values, std::uint64_t rows, std::uint64_t width,
                    std::span<const float> gamma, std::span<const float> beta) {
    return wg::webgpu_layer_norm(values, rows, width, gamma, beta);
  };
  b.tanh_mlp_training = [](const BackendSelection&, const std::vector<std::vector<float>>& inputs,
                           std::span<const float> targets, std::uint64_t hidden_size, std::uint64_t epochs,
                           float learning_rate, std::span<float> parameters) {
    return wg::webgpu_tanh_mlp_training(inputs, targets, hidden_size, epochs, learning_rate, parameters);
  };
  b.scalar_graph = [](const BackendSelection&, std::span<const float> values, std::span<const std::uint8_t> opcodes,
                      std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
    return wg::webgpu_scalar_graph(values, opcodes, left, right);
  };
  // Returns a float and also updates the parameters and both moments through their spans, so a
  // caller must look at the result before relying on the new state.
  b.scalar_graph_train_step = [](const BackendSelection&, std::span<const float> values,
                                 std::span<const std::uint8_t> opcodes, std::span<const std::uint32_t> left,
                                 std::span<const std::uint32_t> right, std::span<const std::uint32_t> parameter_ids,
                                 std::uint64_t loss, std::span<float> parameters, std::span<float> first_moment,
                                 std::span<float> second_moment, std::uint64_t step, float learning_rate,
                                 float weight_decay) {
    return wg::webgpu_scalar_graph_train_step(values, opcodes, left, right, parameter_ids, loss, parameters,
                                              first_moment, second_moment, static_cast<std::uint32_t>(step),
                                              learning_rate, weight_decay);
  };
  // The unnamed double is part of the slot's signature but has no effect on this back end.
  b.dispatch_probe = [](const BackendSelection& selection, std::uint64_t len, double) {
    return wg::webgpu_dispatch_probe(selection, len);
  };
  return b;
}

}  // namespace venlora::accelerator
