/*
 * Builds device registry entries out of lambdas, so that tests can watch and steer the routing
 * code without an adapter. Kernel calls on the fake entry go through one shared gate that counts
 * them and may refuse them. An accepted call is then handed to the matching `run_` function with
 * the selection rewritten to the CPU. Counters, the failure switch and the recorded inputs live in
 * one state object, which the lambdas and the test hold jointly through a shared pointer. A test
 * sets the switches there first, runs the code under test, then reads the counts.
 */
#pragma once
// Device entries for the tests of the offload paths and of the selection
// messages. FakeDevice installs, under the "webgpu" name or another, an entry
// whose every kernel runs the CPU reference kernel of its operation (in the
// kernels' own single precision, as a device would), counts its calls per
// kernel and fails when told. NoDevices makes the process look device-free,
// so the messages of a CPU-only process hold on machines with an adapter.
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/scalar_graph.hpp"
#include "accelerator/training/training.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::testing {

// An entry without kernels whose device is present or absent.
inline accelerator::DeviceBackend bare_device(std::string name, bool available) {
  // The kernel members are left as the struct's defaults here. A caller that wants kernels fills
  // them in afterwards, as `make_fake_device` does.
  accelerator::DeviceBackend b;
  b.name = std::move(name);
  b.available = [available] { return available; };
  return b;
}

// Shared between the test and the kernel lambdas. The counters and switches are atomic because
// kernels may be called from several threads. The vectors and the override below them have no such
// protection, so the override must be set before the calls start.
struct FakeDeviceState {
  std::atomic<int> affine_calls{0};
  std::atomic<int> dense_calls{0};
  std::atomic<int> pair_calls{0};
  std::atomic<int> softmax_calls{0};
  std::atomic<int> diffusion_calls{0};
  std::atomic<int> diffusion_backward_calls{0};
  std::atomic<int> softmax_backward_calls{0};
  std::atomic<int> adamw_calls{0};
  std::atomic<int> layer_norm_calls{0};
  std::atomic<int> tanh_mlp_calls{0};
  std::atomic<int> scalar_graph_calls{0};
  std::atomic<int> scalar_graph_train_calls{0};
  std::atomic<int> probe_calls{0};
  // Largest number of pairs seen in a single pair-sigmoid call, for checks on how work was split:
  // calls of 10, 25 and 4 pairs leave 25 here.
  std::atomic<std::uint64_t> largest_pair_batch{0};
  // Read at every kernel call rather than at installation, so a test can let some calls succeed,
  // set it, and see the following ones refused.
  std::atomic<bool> fail{false};
  // What the last diffusion was given (for tests that call it from one thread).
  std::vector<float> last_diffusion_input;
  // Copies, since the kernel only receives views of the caller's memory. Both vectors keep the
  // values of the last diffusion that was not refused.
  std::vector<float> last_diffusion_weights;
  // When set, replaces the diffusion's result.
  std::function<std::vector<float>(std::span<const float>)> diffusion_override;

  // Probe calls and refused calls are part of the sum. A counter added to the struct must be added
  // here too, or tests that expect zero device calls would miss it. The counters are loaded one
  // after another, so the total is exact only while no kernel is running.
  int total_calls() const {
    return affine_calls + dense_calls + pair_calls + softmax_calls + diffusion_calls + diffusion_backward_calls +
           softmax_backward_calls + adamw_calls + layer_norm_calls + tanh_mlp_calls + scalar_graph_calls +
           scalar_graph_train_calls + probe_calls;
  }
};

// The returned entry owns a share of `state` through its lambdas, so the counters stay valid as
// long as either the entry or the test holds them.
inline accelerator::DeviceBackend make_fake_device(std::shared_ptr<FakeDeviceState> state,
                                                   std::string name = "webgpu") {
  namespace va = accelerator;
  va::DeviceBackend b = bare_device(std::move(name), true);
  // Only `selected` changes, on a copy; the requested name and the rest of the selection stay as
  // the caller gave them. Passing the selection on unchanged would name the device again instead
  // of the CPU kernel that is meant to do the work.
  auto as_cpu = [](const va::BackendSelection& sel) {
    va::BackendSelection cpu = sel;
    cpu.selected = "cpu";
    return cpu;
  };
  // Counts a call of one kernel; the error to return when told to fail.
  auto enter = [state](std::atomic<int> FakeDeviceState::*counter) -> va::AccelResult<void> {
    // Counting comes before the failure check, so a refused call still shows: with `fail` set, one
    // affine call returns the error and leaves `affine_calls` at 1. The pointer to member lets
    // this one lambda serve all the counters.
    ++((*state).*counter);
    if (state->fail) return va::accel_error("fake device lost");
    return {};
  };
  // The pattern for the kernels below: pass the gate, then forward the arguments untouched. The
  // captures are copies, because the entry outlives this function.
  b.affine_scores = [enter, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<double>>& f,
                                    std::span<const double> means, std::span<const double> weights,
                                    std::span<const double> intercepts) -> va::AccelResult<std::vector<double>> {
    // On refusal VL_TRY returns the gate's error from the kernel at once, so no CPU result is
    // computed and the caller sees a device failure.
    VL_TRY(enter(&FakeDeviceState::affine_calls));
    return va::run_affine_scores(as_cpu(sel), f, means, weights, intercepts);
  };
  b.dense_layer = [enter, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                                  std::span<const float> w,
                                  std::span<const float> bias) -> va::AccelResult<std::vector<std::vector<float>>> {
    VL_TRY(enter(&FakeDeviceState::dense_calls));
    return va::run_dense_layer(as_cpu(sel), f, w, bias);
  };
  b.pair_sigmoid_scores = [state, enter, as_cpu](const va::BackendSelection& sel,
                                                 const std::vector<std::vector<float>>& e,
                                                 std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs)
      -> va::AccelResult<std::vector<double>> {
    // Recorded ahead of the gate, so a batch that is then refused counts towards the largest as
    // well.
    if (pairs.size() > state->largest_pair_batch) state->largest_pair_batch = pairs.size();
    VL_TRY(enter(&FakeDeviceState::pair_calls));
    return va::run_pair_sigmoid_scores(as_cpu(sel), e, pairs);
  };
  b.csr_row_softmax = [enter, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                      std::span<const float> logits) -> va::AccelResult<std::vector<float>> {
    VL_TRY(enter(&FakeDeviceState::softmax_calls));
    return va::run_csr_row_softmax(as_cpu(sel), indptr, logits);
  };
  b.csr_diffusion = [state, enter, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                           std::span<const std::uint32_t> indices, std::span<const float> weights,
                                           std::uint32_t channels,
                                           std::span<const float> values) -> va::AccelResult<std::vector<float>> {
    // The gate comes before the recording, so a refused diffusion raises the count but leaves the
    // last recorded input and weights as they were.
    VL_TRY(enter(&FakeDeviceState::diffusion_calls));
    state->last_diffusion_input.assign(values.begin(), values.end());
    state->last_diffusion_weights.assign(weights.begin(), weights.end());
    // The override sees only the values, not the graph or the weights, and its vector is returned
    // as the device's result with no check of its length. The call has been counted and its input
    // recorded by then.
    if (state->diffusion_override) return state->diffusion_override(values);
    return va::run_csr_diffusion(as_cpu(sel), indptr, indices, weights, channels, values);
  };
  // Returns two vectors, as the CPU kernel does. Unlike the forward pass it records no input and
  // ignores `diffusion_override`.
  b.csr_diffusion_backward = [enter, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices, std::span<const float> weights,
                                             std::uint32_t channels, std::span<const float> values,
                                             std::span<const float> grad)
      -> va::AccelResult<std::pair<std::vector<float>, std::vector<float>>> {
    VL_TRY(enter(&FakeDeviceState::diffusion_backward_calls));
    return va::run_csr_diffusion_backward(as_cpu(sel), indptr, indices, weights, channels, values, grad);
  };
  b.csr_row_softmax_backward = [enter, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                               std::span<const float> weights,
                                               std::span<const float> grad) -> va::AccelResult<std::vector<float>> {
    VL_TRY(enter(&FakeDeviceState::softmax_backward_calls));
    return va::run_csr_row_softmax_backward(as_cpu(sel), indptr, weights, grad);
  };
  // The parameters and both moment vectors are updated in place through the mutable spans. A
  // refused call returns before touching them, so a caller that falls back to another backend
  // still starts from the state before the step.
  b.adamw_step = [enter, as_cpu](const va::BackendSelection& sel, std::span<float> p, std::span<float> m,
                                 std::span<float> v, std::span<const float> g, std::uint64_t step, float lr,
                                 float wd) -> va::AccelResult<void> {
    VL_TRY(enter(&FakeDeviceState::adamw_calls));
    return va::run_adamw_step(as_cpu(sel), p, m, v, g, step, lr, wd);
  };
  b.layer_norm = [enter, as_cpu](const va::BackendSelection& sel, std::span<const float> values, std::uint64_t rows,
                                 std::uint64_t width, std::span<const float> gamma,
                                 std::span<const float> beta) -> va::AccelResult<std::vector<float>> {
    VL_TRY(enter(&FakeDeviceState::layer_norm_calls));
    return va::run_layer_norm(as_cpu(sel), values, rows, width, gamma, beta);
  };
  // Here too `p` is written in place, and a refusal leaves it as the caller passed it.
  b.tanh_mlp_training = [enter, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& x,
                                        std::span<const float> y, std::uint64_t hidden, std::uint64_t epochs, float lr,
                                        std::span<float> p) -> va::AccelResult<void> {
    VL_TRY(enter(&FakeDeviceState::tanh_mlp_calls));
    return va::run_tanh_mlp_training(as_cpu(sel), x, y, hidden, epochs, lr, p);
  };
  b.scalar_graph = [enter, as_cpu](const va::BackendSelection& sel, std::span<const float> v,
                                   std::span<const std::uint8_t> o, std::span<const std::uint32_t> l,
                                   std::span<const std::uint32_t> r) -> va::AccelResult<std::vector<float>> {
    VL_TRY(enter(&FakeDeviceState::scalar_graph_calls));
    return va::run_scalar_graph(as_cpu(sel), v, o, l, r);
  };
  // Returns one float and updates `p`, `m1` and `m2` in place; a refused step changes none of
  // them.
  b.scalar_graph_train_step = [enter, as_cpu](const va::BackendSelection& sel, std::span<const float> v,
                                              std::span<const std::uint8_t> o, std::span<const std::uint32_t> l,
                                              std::span<const std::uint32_t> r, std::span<const std::uint32_t> ids,
                                              std::uint64_t loss, std::span<float> p, std::span<float> m1,
                                              std::span<float> m2, std::uint64_t step, float lr,
                                              float wd) -> va::AccelResult<float> {
    VL_TRY(enter(&FakeDeviceState::scalar_graph_train_calls));
    return va::run_scalar_graph_train_step(as_cpu(sel), v, o, l, r, ids, loss, p, m1, m2, step, lr, wd);
  };
  // Runs no addition at all: the caller's expected checksum is handed back as the measured one, so
  // the two agree by construction. With `n` 1024 and `expected` 3.5, the report has length 1024
  // and 3.5 in both checksum fields. Only the gate can make this probe fail.
  b.dispatch_probe = [enter](const va::BackendSelection& sel, std::uint64_t n,
                             double expected) -> va::AccelResult<va::DispatchReport> {
    VL_TRY(enter(&FakeDeviceState::probe_calls));
    va::DispatchReport r;
    r.requested = sel.requested;
    // Taken from the selection as it came, not through `as_cpu`, so the report names the device
    // the caller chose.
    r.selected = sel.selected;
    r.operation = "vector_add_f32";
    r.len = n;
    r.checksum = expected;
    r.expected_checksum = expected;
    r.accelerated = true;
    return r;
  };
  return b;
}

// Installs the fake "webgpu" entry for the lifetime of the object.
struct FakeDevice {
  // Must stay declared before `scope`: members are initialised in declaration order, and the
  // initialiser of `scope` reads this pointer.
  std::shared_ptr<FakeDeviceState> state = std::make_shared<FakeDeviceState>();
  accelerator::ScopedDeviceBackend scope{make_fake_device(state)};

  // A selection that requests and has selected the fake, with the CPU also listed as available.
  // The names match the default name of `make_fake_device`.
  accelerator::BackendSelection selection() const { return {"webgpu", "webgpu", {"cpu", "webgpu"}}; }
};

// Both names have to be covered, since a real entry left under either one could still report a
// device. The guards are released in reverse order, "directml" first.
struct NoDevices {
  accelerator::ScopedDeviceBackend webgpu{bare_device("webgpu", false)};
  accelerator::ScopedDeviceBackend directml{bare_device("directml", false)};
};

}  // namespace venlora::testing
