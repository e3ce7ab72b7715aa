#pragma once
// Fixtures of the geostatistics tests: seeded point sets, a fake accelerator
// and runs under fixed thread counts.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "accelerator/routing/device_registry.hpp"
#include "accelerator/cpu/operations.hpp"
#include "geostats/error.hpp"
#include "geostats/model/config.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::geostats::testing {

inline std::vector<Point> random_points(std::size_t n, std::uint64_t seed, double scale = 10.0, double offset = 0.0) {
  SplitMix64 rng(seed);
  std::vector<Point> out(n);
  for (auto& p : out) {
    p.x = offset + scale * rng.next_f64();
    p.y = offset + scale * rng.next_f64();
  }
  return out;
}

inline std::vector<double> random_values(std::size_t n, std::uint64_t seed, double scale = 1.0, double offset = 0.0) {
  SplitMix64 rng(seed);
  std::vector<double> out(n);
  for (auto& v : out) v = offset + scale * rng.next_f64();
  return out;
}

// Points on an integer grid: many exactly equal distances.
inline std::vector<Point> grid_points(std::size_t side) {
  std::vector<Point> out;
  for (std::size_t i = 0; i < side; ++i)
    for (std::size_t j = 0; j < side; ++j) out.push_back({static_cast<double>(i), static_cast<double>(j)});
  return out;
}

// A "webgpu" device that runs the CPU reference dense layer in single
// precision, counts its calls and can be told to fail.
struct FakeAccelerator {
  struct State {
    std::atomic<int> dense_calls{0};
    std::atomic<bool> fail{false};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  accelerator::ScopedDeviceBackend scope{make(state)};

  static accelerator::DeviceBackend make(std::shared_ptr<State> state) {
    accelerator::DeviceBackend b;
    b.name = "webgpu";
    b.available = [] { return true; };
    b.dense_layer = [state](const accelerator::BackendSelection& sel, const std::vector<std::vector<float>>& f,
                            std::span<const float> w,
                            std::span<const float> bias) -> accelerator::AccelResult<std::vector<std::vector<float>>> {
      ++state->dense_calls;
      if (state->fail) return accelerator::accel_error("fake device lost");
      accelerator::BackendSelection cpu = sel;
      cpu.selected = "cpu";
      return accelerator::run_dense_layer(cpu, f, w, bias);
    };
    return b;
  }
  int calls() const { return state->dense_calls.load(); }
};

template <class Fn>
auto with_threads(std::size_t threads, Fn&& fn) {
  return parallel::Pool(threads).run(std::forward<Fn>(fn));
}

template <class T>
std::string error_text(const GeostatsResult<T>& r) {
  return r.has_value() ? std::string("<no error>") : r.error().message();
}

}  // namespace venlora::geostats::testing
