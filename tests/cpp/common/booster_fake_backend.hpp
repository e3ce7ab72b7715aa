/*
 * Assembles a DeviceBackend from lambdas that share one FakeBackendState, so a test can watch and
 * steer the device while the code under test reaches it through normal routing. A kernel call is
 * counted first, then checked against the fail flag, and only then passed to the public run
 * function with the selection switched to "cpu". The dispatch probe is the exception and fills in
 * its report by itself. FakeBackend ties state and registration together and hands out a selection
 * that names the fake.
 */
#pragma once
// A fake accelerator registered under the "webgpu" name (or another) for the
// offload tests: every kernel runs the CPU reference kernel of its operation,
// counts its calls and can be told to fail.
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/scalar_graph.hpp"
#include "accelerator/training/training.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::testing {

// Shared by the test and the kernels through a shared_ptr, so it lives as long as either side
// holds it. The members are atomic because kernels may run on other threads than the one that
// reads the counts. Calls that are told to fail are counted too, so a count shows attempts and not
// successes.
struct FakeBackendState {
  std::atomic<int> dense_calls{0};
  std::atomic<int> softmax_calls{0};
  std::atomic<int> diffusion_calls{0};
  std::atomic<int> other_calls{0};  // every kernel below the first three
  // The largest number of pairs seen in one pair_sigmoid_scores call, which lets a test check how
  // the caller splits its batches.
  std::atomic<std::uint64_t> largest_pair_batch{0};
  // Applies to every kernel and stays in force until the test clears it, so it can be switched
  // between two calls to let a device fail midway.
  std::atomic<bool> fail{false};
};

// Each lambda keeps its own copy of the state pointer or of a helper holding one, so the returned
// backend stays usable after this function's locals are gone. A different name only changes the
// registration; the selection given by FakeBackend still says "webgpu".
inline accelerator::DeviceBackend make_fake_backend(std::shared_ptr<FakeBackendState> state,
                                                   std::string name = "webgpu") {
  namespace va = accelerator;
  va::DeviceBackend b;
  b.name = std::move(name);
  // Reports itself as present without looking at the machine, so offload tests need no real
  // adapter.
  b.available = [] { return true; };
  // Runs the CPU reference kernel of the same operation.
  auto as_cpu = [](const va::BackendSelection& sel) {
    // Works on a copy: the caller's selection is const and must go on naming the fake. Only the
    // selected name changes, because that is what sends the run function to the CPU kernel; with
    // the old name the call could lead back here.
    va::BackendSelection cpu = sel;
    cpu.selected = "cpu";
    return cpu;
  };
  b.dense_layer = [state, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                                  std::span<const float> w,
                                  std::span<const float> bias) -> va::AccelResult<std::vector<std::vector<float>>> {
    ++state->dense_calls;
    // Checked before the CPU kernel runs, so a failing call does no work and returns the error
    // alone.
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_dense_layer(as_cpu(sel), f, w, bias);
  };
  b.csr_row_softmax = [state, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                      std::span<const float> logits) -> va::AccelResult<std::vector<float>> {
    ++state->softmax_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_csr_row_softmax(as_cpu(sel), indptr, logits);
  };
  b.csr_diffusion = [state, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                    std::span<const std::uint32_t> indices, std::span<const float> weights,
                                    std::uint32_t channels,
                                    std::span<const float> values) -> va::AccelResult<std::vector<float>> {
    ++state->diffusion_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_csr_diffusion(as_cpu(sel), indptr, indices, weights, channels, values);
  };
  // The remaining kernels: count, fail when told, else the CPU kernel.
  auto guard = [state]() -> va::AccelResult<void> {
    // One counter covers all the kernels that use this helper, so a test can tell that one of them
    // ran but not which one.
    ++state->other_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return {};
  };
  b.affine_scores = [guard, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<double>>& f,
                                    std::span<const double> means, std::span<const double> weights,
                                    std::span<const double> intercepts) -> va::AccelResult<std::vector<double>> {
    VL_TRY(guard());
    return va::run_affine_scores(as_cpu(sel), f, means, weights, intercepts);
  };
  b.pair_sigmoid_scores = [state, guard, as_cpu](const va::BackendSelection& sel,
                                                 const std::vector<std::vector<float>>& e,
                                                 std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs)
      -> va::AccelResult<std::vector<double>> {
    // Noted before the guard, so a batch that is then refused still counts towards the largest
    // size.
    if (pairs.size() > state->largest_pair_batch) state->largest_pair_batch = pairs.size();
    VL_TRY(guard());
    return va::run_pair_sigmoid_scores(as_cpu(sel), e, pairs);
  };
  b.csr_diffusion_backward = [guard, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                             std::span<const std::uint32_t> indices, std::span<const float> weights,
                                             std::uint32_t channels, std::span<const float> values,
                                             std::span<const float> grad)
      -> va::AccelResult<std::pair<std::vector<float>, std::vector<float>>> {
    // Hands back two gradients, for the values and for the edge weights, just as the CPU kernel
    // computes them.
    VL_TRY(guard());
    return va::run_csr_diffusion_backward(as_cpu(sel), indptr, indices, weights, channels, values, grad);
  };
  b.csr_row_softmax_backward = [guard, as_cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                                               std::span<const float> weights,
                                               std::span<const float> grad) -> va::AccelResult<std::vector<float>> {
    VL_TRY(guard());
    return va::run_csr_row_softmax_backward(as_cpu(sel), indptr, weights, grad);
  };
  b.adamw_step = [guard, as_cpu](const va::BackendSelection& sel, std::span<float> p, std::span<float> m,
                                 std::span<float> v, std::span<const float> g, std::uint64_t step, float lr,
                                 float wd) -> va::AccelResult<void> {
    // The guard has to come first here: the parameters and both moments are updated in place, and
    // a failure reported after the update would leave the caller with a step it believes was not
    // taken.
    VL_TRY(guard());
    return va::run_adamw_step(as_cpu(sel), p, m, v, g, step, lr, wd);
  };
  b.layer_norm = [guard, as_cpu](const va::BackendSelection& sel, std::span<const float> values, std::uint64_t rows,
                                 std::uint64_t width, std::span<const float> gamma,
                                 std::span<const float> beta) -> va::AccelResult<std::vector<float>> {
    VL_TRY(guard());
    return va::run_layer_norm(as_cpu(sel), values, rows, width, gamma, beta);
  };
  b.tanh_mlp_training = [guard, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& x,
                                        std::span<const float> y, std::uint64_t hidden, std::uint64_t epochs, float lr,
                                        std::span<float> p) -> va::AccelResult<void> {
    // The parameters are trained in place, so a refused call must return before the first epoch
    // touches them.
    VL_TRY(guard());
    return va::run_tanh_mlp_training(as_cpu(sel), x, y, hidden, epochs, lr, p);
  };
  b.scalar_graph = [guard, as_cpu](const va::BackendSelection& sel, std::span<const float> v,
                                   std::span<const std::uint8_t> o, std::span<const std::uint32_t> l,
                                   std::span<const std::uint32_t> r) -> va::AccelResult<std::vector<float>> {
    VL_TRY(guard());
    return va::run_scalar_graph(as_cpu(sel), v, o, l, r);
  };
  b.scalar_graph_train_step = [guard, as_cpu](const va::BackendSelection& sel, std::span<const float> v,
                                              std::span<const std::uint8_t> o, std::span<const std::uint32_t> l,
                                              std::span<const std::uint32_t> r, std::span<const std::uint32_t> ids,
                                              std::uint64_t loss, std::span<float> p, std::span<float> m1,
                                              std::span<float> m2, std::uint64_t step, float lr,
                                              float wd) -> va::AccelResult<float> {
    // Returns a float and also writes the parameters and moments through their spans; stopping
    // here leaves all three as the caller passed them.
    VL_TRY(guard());
    return va::run_scalar_graph_train_step(as_cpu(sel), v, o, l, r, ids, loss, p, m1, m2, step, lr, wd);
  };
  // Adds no vectors: the expected checksum is returned as the measured one, so the two always
  // match, and accelerated is always true. The selection is copied unchanged, so the report names
  // the fake and not "cpu".
  b.dispatch_probe = [guard](const va::BackendSelection& sel, std::uint64_t n,
                             double expected) -> va::AccelResult<va::DispatchReport> {
    VL_TRY(guard());
    va::DispatchReport r;
    r.requested = sel.requested;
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

// Installs the fake for the lifetime of the fixture object.
struct FakeBackend {
  // Must stay declared before scope. Members are initialised in declaration order, and
  // make_fake_backend copies this pointer, which has to be set by then. In destruction the order
  // is reversed, so the registration ends while the state still exists.
  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  accelerator::ScopedDeviceBackend scope{make_fake_backend(state)};

  // A fixed answer, as if "webgpu" had been asked for by name; it does not consult the registry,
  // so the list is the same on every machine.
  accelerator::BackendSelection selection() const { return {"webgpu", "webgpu", {"cpu", "webgpu"}}; }
};

}  // namespace venlora::testing
