#pragma once
// The table of accelerated back ends. Each entry names a back end, says
// whether its device exists in this process and carries the kernels it
// implements; a front end calls the entry's kernel for a selection naming it.
// Adding a back end is adding one entry to builtin_device_backends().
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::accelerator {

using DenseLayerKernel = std::function<AccelResult<std::vector<std::vector<float>>>(
    const BackendSelection&, const std::vector<std::vector<float>>& features, std::span<const float> weights,
    std::span<const float> biases)>;
using CsrRowSoftmaxKernel = std::function<AccelResult<std::vector<float>>(
    const BackendSelection&, std::span<const std::uint32_t> indptr, std::span<const float> logits)>;
using CsrDiffusionKernel = std::function<AccelResult<std::vector<float>>(
    const BackendSelection&, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint32_t channels, std::span<const float> values)>;

using AffineScoresKernel = std::function<AccelResult<std::vector<double>>(
    const BackendSelection&, const std::vector<std::vector<double>>& features, std::span<const double> means,
    std::span<const double> weights, std::span<const double> intercepts)>;
using PairSigmoidKernel = std::function<AccelResult<std::vector<double>>(
    const BackendSelection&, const std::vector<std::vector<float>>& embeddings,
    std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs)>;

using CsrDiffusionBackwardKernel = std::function<AccelResult<std::pair<std::vector<float>, std::vector<float>>>(
    const BackendSelection&, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint32_t channels, std::span<const float> values,
    std::span<const float> output_grad)>;
using CsrRowSoftmaxBackwardKernel = std::function<AccelResult<std::vector<float>>(
    const BackendSelection&, std::span<const std::uint32_t> indptr, std::span<const float> weights,
    std::span<const float> output_grad)>;
// Updates the three state tensors in place.
using AdamWKernel = std::function<AccelResult<void>(
    const BackendSelection&, std::span<float> parameters, std::span<float> first_moment, std::span<float> second_moment,
    std::span<const float> gradients, std::uint64_t step, float learning_rate, float weight_decay)>;
using LayerNormKernel = std::function<AccelResult<std::vector<float>>(
    const BackendSelection&, std::span<const float> values, std::uint64_t rows, std::uint64_t width,
    std::span<const float> gamma, std::span<const float> beta)>;
using TanhMlpTrainingKernel = std::function<AccelResult<void>(
    const BackendSelection&, const std::vector<std::vector<float>>& inputs, std::span<const float> targets,
    std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate, std::span<float> parameters)>;
using ScalarGraphKernel = std::function<AccelResult<std::vector<float>>(
    const BackendSelection&, std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,
    std::span<const std::uint32_t> left, std::span<const std::uint32_t> right)>;
// Returns the loss node's value; updates parameters and moments in place.
using ScalarGraphTrainKernel = std::function<AccelResult<float>(
    const BackendSelection&, std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,
    std::span<const std::uint32_t> left, std::span<const std::uint32_t> right,
    std::span<const std::uint32_t> parameter_ids, std::uint64_t loss, std::span<float> parameters,
    std::span<float> first_moment, std::span<float> second_moment, std::uint64_t step, float learning_rate,
    float weight_decay)>;
using DispatchProbeKernel =
    std::function<AccelResult<DispatchReport>(const BackendSelection&, std::uint64_t len, double expected_checksum)>;

struct DeviceBackend {
  std::string name;                // canonical backend name, e.g. "webgpu"
  std::function<bool()> available;  // device exists; asked on every availability query
  // Whether "auto" may choose the device (empty: it may). A software
  // rasterizer is offered when named but left off the automatic path.
  std::function<bool()> preferred_by_auto;
  AffineScoresKernel affine_scores;  // empty when the back end lacks the kernel
  DenseLayerKernel dense_layer;
  PairSigmoidKernel pair_sigmoid_scores;
  CsrRowSoftmaxKernel csr_row_softmax;
  CsrDiffusionKernel csr_diffusion;
  CsrDiffusionBackwardKernel csr_diffusion_backward;
  CsrRowSoftmaxBackwardKernel csr_row_softmax_backward;
  AdamWKernel adamw_step;
  LayerNormKernel layer_norm;
  TanhMlpTrainingKernel tanh_mlp_training;
  ScalarGraphKernel scalar_graph;
  ScalarGraphTrainKernel scalar_graph_train_step;
  DispatchProbeKernel dispatch_probe;
};

// The back ends compiled into this build, in availability order: "webgpu"
// and "directml".
const std::vector<DeviceBackend>& builtin_device_backends();

// The entry serving `name`, or null. Test overrides take precedence.
std::shared_ptr<const DeviceBackend> find_device_backend(std::string_view name);

// Names of the registered back ends in availability order (built-in order,
// then names known only from test overrides).
std::vector<std::string> registered_device_backend_names();

// Installs an entry for the lifetime of the returned guard, in place of any
// built-in entry of the same name. For tests that exercise the offload paths
// with a fake device; production code never calls it.
class ScopedDeviceBackend {
 public:
  explicit ScopedDeviceBackend(DeviceBackend backend);
  ~ScopedDeviceBackend();
  ScopedDeviceBackend(const ScopedDeviceBackend&) = delete;
  ScopedDeviceBackend& operator=(const ScopedDeviceBackend&) = delete;

 private:
  std::string name_;
};

}  // namespace venlora::accelerator
