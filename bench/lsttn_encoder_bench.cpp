// The frozen LSTTN patch encoder over one window of N nodes x P patches
// (patch width 1): the seconds of each timed window encoding on a pool of the
// given threads, one JSON line. With an output folder it also writes, as raw
// little-endian f64, the encoder's parameters in the order the comparison
// script loads them into PyTorch, the tokens entering layer 0 ([node][patch]
// [unit]) and the f64 encodings ([node][patch][unit]).
//   bench_lsttn_encoder_bench N P H heads threads repeats [out_dir]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "support/parallel.hpp"

using namespace venlora;
using namespace venlora::geo_st;

namespace {

void write_f64(const std::string& path, const std::vector<double>& values) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(values.data(), sizeof(double), values.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s N P H heads threads repeats [out_dir]\n", argv[0]);
    return 2;
  }
  const std::uint64_t N = std::strtoull(argv[1], nullptr, 10), P = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t H = std::strtoull(argv[3], nullptr, 10), heads = std::strtoull(argv[4], nullptr, 10);
  const std::size_t threads = std::strtoull(argv[5], nullptr, 10);
  const int repeats = std::atoi(argv[6]);
  TrainableGraphTransformerState state =
      TrainableGraphTransformerState::initialize(N, H, heads, 24, 12, P, 3, 4, 2);
  std::vector<std::vector<double>> window(P, std::vector<double>(N));
  for (std::uint64_t t = 0; t < P; ++t)
    for (std::uint64_t n = 0; n < N; ++n) window[t][n] = std::sin(0.3 * t + 0.7 * n);

  parallel::Pool pool(threads);
  std::vector<double> seconds;
  std::size_t checksum_count = 0;
  pool.run([&] {
    (void)encode_frozen_mst_patches(state, window, nullptr);  // warm-up
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const auto out = encode_frozen_mst_patches(state, window, nullptr);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      checksum_count = out->values.size();
    }
  });
  std::vector<double> sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  std::printf("{\"N\":%llu,\"P\":%llu,\"threads\":%zu,\"values\":%zu,\"min\":%.6f,\"median\":%.6f,\"seconds\":[",
              static_cast<unsigned long long>(N), static_cast<unsigned long long>(P), threads, checksum_count,
              sorted.front(), sorted[sorted.size() / 2]);
  for (std::size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? "," : "", seconds[i]);
  std::printf("]}\n");

  if (argc > 7) {
    const std::string dir = argv[7];
    const auto lay = state.layout();
    const auto& p = state.parameters;
    const std::uint64_t R = H * (H + 1), F = H * (8 * H + 5);
    std::vector<double> params;
    auto take = [&](std::uint64_t from, std::uint64_t count) {
      params.insert(params.end(), p.begin() + from, p.begin() + from + count);
    };
    // Per layer: Q, K, V, output (H x H input-major, then H biases each),
    // W1 (H x 4H), b1, W2 (4H x H), b2, gamma1, beta1, gamma2, beta2.
    for (std::uint64_t L = 0; L < 4; ++L) {
      for (int b : {5, 6, 7, 37}) take(lay.block(b) + L * R, R);
      take(lay.block(35) + L * F, F);
      take(lay.block(36) + L * 4 * H, 4 * H);
    }
    write_f64(dir + "/params.f64", params);
    std::vector<double> tokens, encodings;
    const double root = std::sqrt(static_cast<double>(H));
    const std::uint64_t n_pos = (lay.block(33) - lay.block(32)) / H;
    for (std::uint64_t n = 0; n < N; ++n) {
      for (std::uint64_t q = 0; q < P; ++q)
        for (std::uint64_t h = 0; h < H; ++h) {
          double acc = p[lay.block(34) + H + h];
          acc = acc + p[lay.block(34) + h] * window[q][n];
          acc = acc + p[lay.block(32) + (q % n_pos) * H + h];
          tokens.push_back(root * acc);
        }
      const auto e = encode_node_patches(state, window, n, nullptr);
      for (const auto& row : *e) encodings.insert(encodings.end(), row.begin(), row.end());
    }
    write_f64(dir + "/tokens.f64", tokens);
    write_f64(dir + "/encodings.f64", encodings);
  }
  return 0;
}
