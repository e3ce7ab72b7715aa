// The graph transformer's tape per training step: nodes per pass and the time
// of one supervised step (pass, loss, reverse sweep, Adam) for a profile at
// the given sizes, on a ring with chords. Prints one JSON line per profile.
//   bench_graph_transformer_bench N H T heads horizon [repeats] [all]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "geo_st/transformer/tape/forward.hpp"
#include "geo_st/transformer/training/training.hpp"

using namespace venlora::geo_st;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s N H T heads horizon [repeats] [all]\n", argv[0]);
    return 2;
  }
  const std::uint64_t N = std::strtoull(argv[1], nullptr, 10), H = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t T = std::strtoull(argv[3], nullptr, 10), heads = std::strtoull(argv[4], nullptr, 10);
  const std::uint64_t Hz = std::strtoull(argv[5], nullptr, 10);
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 5;
  CsrAdjacency graph;
  graph.indptr.push_back(0);
  for (std::uint64_t i = 0; i < N; ++i) {
    graph.indices.push_back((i + 1) % N);
    graph.indices.push_back((i * 5 + 2) % N);
    graph.data.push_back(0.5);
    graph.data.push_back(0.5);
    graph.indptr.push_back(graph.indices.size());
  }
  std::vector<std::vector<double>> window(T, std::vector<double>(N));
  for (std::uint64_t t = 0; t < T; ++t)
    for (std::uint64_t n = 0; n < N; ++n) window[t][n] = std::sin(0.3 * t + 0.7 * n);
  std::vector<std::vector<double>> targets(Hz, std::vector<double>(N, 0.1));
  const ComputeBackendSelection cpu{"cpu", "cpu", {"cpu"}};
  // The two profiles the PyTorch comparison models, then with `all` the two
  // mixtures of experts.
  const bool all = argc > 7 && std::string(argv[7]) == "all";
  std::vector<std::pair<PaperGraphTransformerProfile, const char*>> profiles{
      {PaperGraphTransformerProfile::GatedGraphTemporal, "gated_graph_temporal"},
      {PaperGraphTransformerProfile::EfficientHighOrder, "efficient_high_order"}};
  if (all) {
    profiles.push_back({PaperGraphTransformerProfile::HeterogeneousMoE, "heterogeneous_mo_e"});
    profiles.push_back({PaperGraphTransformerProfile::SpatialShiftGraphonMoE, "spatial_shift_graphon_mo_e"});
  }
  for (auto [profile, name] : profiles) {
    auto state = TrainableGraphTransformerState::initialize(N, H, heads, 24, 12, T, Hz, 4, 2);
    ForwardPassInputs in;
    in.profile = profile;
    in.window_rows = window;
    in.graph = &graph;
    const std::size_t nodes = record_forward_pass(state, in).tape.size();
    std::vector<double> seconds;
    double loss = 0.0;
    for (int r = 0; r < repeats; ++r) {
      SupervisedOriginStep step{profile, window, &graph, targets, std::nullopt, 0.01, 1e-5, 0, &cpu};
      const auto start = std::chrono::steady_clock::now();
      loss = *supervised_origin_step(state, step);
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("{\"profile\":\"%s\",\"N\":%llu,\"nodes_per_pass\":%zu,\"step_min\":%.6f,\"step_median\":%.6f,"
                "\"loss\":%.8f}\n",
                name, static_cast<unsigned long long>(N), nodes, seconds.front(), seconds[seconds.size() / 2], loss);
  }
  return 0;
}
