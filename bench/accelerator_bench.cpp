// CPU reference kernels of the compute back ends, timed alone (no Python):
// dense 2,048 x 256 by 256 x 256, CSR diffusion over 1,000,000 edges x 8
// channels, row softmax over 1,000,000 entries, layer norm of 2,048 x 256.
// Prints one JSON line per kernel with min and median milliseconds, for
// bench/accelerator_kernels.py to set beside NumPy and SciPy.
//   build/bench/bench_accelerator_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/training.hpp"
#include "support/random.hpp"

namespace va = venlora::accelerator;

namespace {

// Builds random inputs for one kernel per block, runs the kernel repeatedly through time_it, and
// hands the timing to report. Each block makes its inputs before the clock starts, so only the
// kernel call, the read of one output value and the release of the result are timed. That value
// leaves the lambda as a checksum, which uses the result and lets two runs be compared. The inputs
// come from fixed seeds, so they repeat from run to run.
struct Timing {
  double min_ms, median_ms;
};

// Needs repeats of at least 1, since front() reads the first sample. The median is the element at
// size / 2 after sorting: index 3 of 7 samples, and the upper of the two middle ones for an even
// count.
Timing time_it(int repeats, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

// Uniform values in [-1, 1) from a fixed seed.
std::vector<float> uniform(std::size_t n, std::uint64_t seed) {
  venlora::SplitMix64 rng(seed);
  std::vector<float> out(n);
  for (auto& v : out) v = static_cast<float>(rng.next_f64() * 2.0 - 1.0);
  return out;
}

void report(const char* name, Timing t, double checksum) {
  std::printf("{\"kernel\":\"%s\",\"min_ms\":%.4f,\"median_ms\":%.4f,\"checksum\":%.6g}\n", name, t.min_ms, t.median_ms,
              checksum);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, and max lifts that to 1, so time_it has a sample
  // to read.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const auto cpu = va::cpu_backend_selection();

  {
    const std::size_t rows = 2048, in = 256, out = 256;
    auto flat = uniform(rows * in, 1);
    std::vector<std::vector<float>> features(rows);
    // The dense layer takes one vector per row, so the flat block is cut up here, outside the
    // timed part.
    for (std::size_t r = 0; r < rows; ++r) features[r].assign(flat.begin() + r * in, flat.begin() + (r + 1) * in);
    auto weights = uniform(in * out, 2);
    auto biases = uniform(out, 3);
    double checksum = 0.0;
    auto t = time_it(repeats, [&] {
      auto y = va::run_dense_layer(cpu, features, weights, biases);
      checksum = (*y)[rows - 1][out - 1];
    });
    report("dense", t, checksum);
  }
  {
    const std::size_t nodes = 100000, degree = 10, channels = 8;
    venlora::SplitMix64 rng(4);
    std::vector<std::uint32_t> indptr(nodes + 1), indices(nodes * degree);
    // Row v owns entries indptr[v] to indptr[v + 1], here 10v to 10v + 10. The loop runs through v
    // == nodes so that the last row has an end, 1,000,000.
    for (std::size_t v = 0; v <= nodes; ++v) indptr[v] = static_cast<std::uint32_t>(v * degree);
    for (auto& i : indices) i = static_cast<std::uint32_t>(rng.next_u64() % nodes);
    auto weights = uniform(indices.size(), 5);
    auto values = uniform(nodes * channels, 6);
    double checksum = 0.0;
    auto t = time_it(repeats, [&] {
      auto y = va::run_csr_diffusion(cpu, indptr, indices, weights, static_cast<std::uint32_t>(channels), values);
      checksum = (*y)[123];
    });
    report("csr_diffusion", t, checksum);
    auto logits = uniform(indices.size(), 7);
    // Softmax reuses the row layout with one logit per edge. It overwrites checksum, so the
    // diffusion report has to come first.
    auto ts = time_it(repeats, [&] {
      auto y = va::run_csr_row_softmax(cpu, indptr, logits);
      checksum = (*y)[123];
    });
    report("csr_row_softmax", ts, checksum);
  }
  {
    const std::size_t rows = 2048, width = 256;
    auto values = uniform(rows * width, 8);
    auto gamma = uniform(width, 9), beta = uniform(width, 10);
    double checksum = 0.0;
    auto t = time_it(repeats, [&] {
      auto y = va::run_layer_norm(cpu, values, rows, width, gamma, beta);
      checksum = (*y)[123];
    });
    report("layer_norm", t, checksum);
  }
  return 0;
}
