/*
 * Builds a device backend whose three operations pass their inputs to the CPU kernels and shares
 * its counters and failure switch with the test through one state object. ProbFake creates that
 * state and hands the backend to a scoped registration, so a test reads the counters while the
 * backend's lambdas update them.
 */
#pragma once
// A fake accelerator under the "webgpu" name for the offload tests of the
// probabilistic operations: it runs the CPU reference kernels, counts its
// calls per operation and can be told to fail.
#include <atomic>
#include <memory>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"
#include "support/parallel.hpp"

namespace venlora::testing {

struct ProbFakeState {
  std::atomic<int> affine{0};
  std::atomic<int> dense{0};
  std::atomic<int> diffusion{0};
  std::atomic<bool> fail{false};
};

// The lambdas hold their own shared_ptr copies, so the state lives at least as long as the
// backend. A call is counted before the failure switch is read, so a failed attempt shows up in
// the counter too.
inline accelerator::DeviceBackend make_prob_fake(std::shared_ptr<ProbFakeState> st) {
  namespace va = accelerator;
  va::DeviceBackend b;
  b.name = "webgpu";
  b.available = [] { return true; };
  // The kernels get a copy of the selection that names cpu; passing webgpu on could route the call
  // back to this backend.
  auto cpu = [](const va::BackendSelection& sel) {
    va::BackendSelection c = sel;
    c.selected = "cpu";
    return c;
  };
  b.affine_scores = [st, cpu](const va::BackendSelection& sel, const std::vector<std::vector<double>>& f,
                              std::span<const double> means, std::span<const double> weights,
                              std::span<const double> intercepts) -> va::AccelResult<std::vector<double>> {
    ++st->affine;
    if (st->fail) return va::accel_error("fake device lost");
    return va::run_affine_scores(cpu(sel), f, means, weights, intercepts);
  };
  b.dense_layer = [st, cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                            std::span<const float> w,
                            std::span<const float> bias) -> va::AccelResult<std::vector<std::vector<float>>> {
    ++st->dense;
    if (st->fail) return va::accel_error("fake device lost");
    return va::run_dense_layer(cpu(sel), f, w, bias);
  };
  b.csr_diffusion = [st, cpu](const va::BackendSelection& sel, std::span<const std::uint32_t> indptr,
                              std::span<const std::uint32_t> indices, std::span<const float> weights,
                              std::uint32_t channels, std::span<const float> values) -> va::AccelResult<std::vector<float>> {
    ++st->diffusion;
    if (st->fail) return va::accel_error("fake device lost");
    return va::run_csr_diffusion(cpu(sel), indptr, indices, weights, channels, values);
  };
  return b;
}

struct ProbFake {
  std::shared_ptr<ProbFakeState> state = std::make_shared<ProbFakeState>();
  // Must follow state, which its initializer reads.
  accelerator::ScopedDeviceBackend scope{make_prob_fake(state)};
};

// Runs fn inside a pool of the given size.
template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  // The pool ends with this call; the plain auto return type hands the result back by value.
  parallel::Pool pool(threads);
  return pool.run(std::forward<Fn>(fn));
}

}  // namespace venlora::testing
