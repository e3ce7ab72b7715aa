/*
 * Operations of the fake share one FakeBackendState through a shared_ptr captured by their
 * lambdas. A call first raises its counter, then returns an error if fail is set, and otherwise
 * hands the same arguments to the matching run_ function with the selection switched to "cpu".
 * FakeBackend creates the state and registers the backend; a test passes selection() to the code
 * it exercises and then reads the counters.
 */
#pragma once
// A fake accelerator registered under the "webgpu" name for the offload
// tests: it computes on the CPU in single precision, counts its calls and can
// be told to fail.
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "accelerator/device_registry.hpp"
#include "accelerator/operations.hpp"

namespace venlora::testing {

struct FakeBackendState {
  std::atomic<int> dense_calls{0};
  std::atomic<int> softmax_calls{0};
  std::atomic<int> diffusion_calls{0};
  std::atomic<int> pair_calls{0};
  // Counted in pairs, not calls, and updated before the failure check, so a refused batch counts
  // too.
  std::atomic<std::uint64_t> largest_pair_batch{0};
  // Read on each call, so a test can set it after the backend has been registered.
  std::atomic<bool> fail{false};
};

inline accelerator::DeviceBackend make_fake_backend(std::shared_ptr<FakeBackendState> state) {
  namespace va = accelerator;
  va::DeviceBackend b;
  b.name = "webgpu";
  b.available = [] { return true; };
  // Runs the CPU reference kernel of the same operation.
  auto as_cpu = [](const va::BackendSelection& sel) {
    // Works on a copy, so the caller keeps its own selection and the other fields pass through
    // unchanged.
    va::BackendSelection cpu = sel;
    cpu.selected = "cpu";
    return cpu;
  };
  b.dense_layer = [state, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                                  std::span<const float> w,
                                  std::span<const float> bias) -> va::AccelResult<std::vector<std::vector<float>>> {
    // Counting comes before the failure check, so a refused call can still be told from one that
    // never reached the device.
    ++state->dense_calls;
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_dense_layer(as_cpu(sel), f, w, bias);
  };
  b.pair_sigmoid_scores = [state, as_cpu](const va::BackendSelection& sel, const std::vector<std::vector<float>>& items,
                                          std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs)
      -> va::AccelResult<std::vector<double>> {
    ++state->pair_calls;
    if (pairs.size() > state->largest_pair_batch) state->largest_pair_batch = pairs.size();
    if (state->fail) return va::accel_error("fake device lost");
    return va::run_pair_sigmoid_scores(as_cpu(sel), items, pairs);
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
  return b;
}

// Installs the fake for the lifetime of the fixture object.
struct FakeBackend {
  // Must stay above scope: members are initialised in declaration order, and the initialiser of
  // scope reads state.
  std::shared_ptr<FakeBackendState> state = std::make_shared<FakeBackendState>();
  accelerator::ScopedDeviceBackend scope{make_fake_backend(state)};

  accelerator::BackendSelection selection() const { return {"webgpu", "webgpu", {"cpu", "webgpu"}}; }
};

}  // namespace venlora::testing
