/*
 * Hands ScopedDeviceBackend a test backend whose kernels share one State with the test. The test
 * steers that State (fail, diffusion_override) and reads its counters through the accessors. A
 * kernel counts the call first, then checks fail, then computes, so a failed call is counted too.
 */
#pragma once
// A "webgpu" device for the spatial regression tests: each kernel counts its
// calls and runs the CPU reference (the dense layer and the diffusion in
// single precision, as a device would), unless told to fail or to return a
// chosen diffusion.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"

namespace venlora::spatial_econ::testing {

struct FakeDevice {
  struct State {
    std::atomic<int> dense{0}, diffusion{0}, affine{0};
    std::atomic<bool> fail{false};
    // Set by diffusion calls that get past the fail check. These are plain vectors, unlike the
    // atomics above, so read them after the kernel has returned.
    std::vector<float> last_diffusion_input;
    std::vector<float> last_diffusion_weights;
    // When set, replaces the diffusion's result.
    std::function<std::vector<float>(std::span<const float>)> diffusion_override;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  // Must stay declared after state: members are initialised in declaration order, and make(state)
  // needs the pointer already set.
  accelerator::ScopedDeviceBackend scope{make(state)};

  // Rewrites only `selected` in a copy, so the run_* calls take the CPU reference rather than this
  // backend.
  static accelerator::BackendSelection cpu_of(const accelerator::BackendSelection& s) {
    auto c = s;
    c.selected = "cpu";
    return c;
  }

  // The lambdas capture st by value, so a copy of the backend keeps State alive by itself; a
  // reference to the parameter would dangle after return.
  static accelerator::DeviceBackend make(std::shared_ptr<State> st) {
    using namespace accelerator;
    DeviceBackend b;
    b.name = "webgpu";
    b.available = [] { return true; };
    b.dense_layer = [st](const BackendSelection& sel, const std::vector<std::vector<float>>& f,
                         std::span<const float> w, std::span<const float> bias) -> AccelResult<std::vector<std::vector<float>>> {
      ++st->dense;
      if (st->fail) return accel_error("fake device lost");
      return run_dense_layer(cpu_of(sel), f, w, bias);
    };
    b.csr_diffusion = [st](const BackendSelection& sel, std::span<const std::uint32_t> indptr,
                           std::span<const std::uint32_t> indices, std::span<const float> weights, std::uint32_t channels,
                           std::span<const float> values) -> AccelResult<std::vector<float>> {
      ++st->diffusion;
      if (st->fail) return accel_error("fake device lost");
      st->last_diffusion_input.assign(values.begin(), values.end());
      st->last_diffusion_weights.assign(weights.begin(), weights.end());
      // Asked after the inputs are recorded, so a test can choose the answer and still inspect
      // what was sent.
      if (st->diffusion_override) return st->diffusion_override(values);
      return run_csr_diffusion(cpu_of(sel), indptr, indices, weights, channels, values);
    };
    b.affine_scores = [st](const BackendSelection& sel, const std::vector<std::vector<double>>& f,
                           std::span<const double> means, std::span<const double> w,
                           std::span<const double> intercepts) -> AccelResult<std::vector<double>> {
      ++st->affine;
      if (st->fail) return accel_error("fake device lost");
      return run_affine_scores(cpu_of(sel), f, means, w, intercepts);
    };
    return b;
  }

  int dense() const { return state->dense.load(); }
  int diffusion() const { return state->diffusion.load(); }
  int affine() const { return state->affine.load(); }
};

}  // namespace venlora::spatial_econ::testing
