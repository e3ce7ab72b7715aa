// The phases of a Node2Vec fit timed apart, for bench/compare_node2vec.py:
// the walks on each thread count, then the whole fit on one thread (the
// training after the walks is sequential). Reads the edge list as
// little-endian u64 pairs; prints one JSON line.
//   bench_node2vec_phases <edges.bin> <node_count> <threads...>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "neural/node2vec/encoder.hpp"
#include "neural/node2vec/walks.hpp"
#include "support/parallel.hpp"

using namespace venlora;
using namespace venlora::neural::node2vec;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// At least one thread count is required. The walks run once for each count given, and the closing
// one-thread timings always run as well.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <edges.bin> <node_count> <threads...>\n", argv[0]);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  std::vector<Edge> edges;
  // Reading stops at the first incomplete pair, so a single number left at the end of the file is
  // ignored.
  std::uint64_t pair[2];
  while (std::fread(pair, sizeof(std::uint64_t), 2, f) == 2) edges.emplace_back(pair[0], pair[1]);
  std::fclose(f);
  const std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
  // The same default settings go to the walks and to the encoder, so the separate walk timings
  // describe the work done in the fit.
  Node2VecConfig config;
  const std::vector<float> weights(edges.size(), 1.0f);
  auto graph = Node2VecGraph::build(n, edges, weights, false).value();

  std::string out = "{\"walks\": {";
  std::uint64_t walk_nodes = 0;
  for (int a = 3; a < argc; ++a) {
    const std::size_t threads = std::strtoull(argv[a], nullptr, 10);
    // The pool is created before the clock starts, so starting its threads is not counted.
    parallel::Pool pool(threads);
    auto t0 = std::chrono::steady_clock::now();
    auto walks = pool.run([&] { return generate_walks(config, graph).value(); });
    const double s = seconds_since(t0);
    // Reset for each thread count, so the output holds the total of the last run and not a sum
    // over all runs.
    walk_nodes = 0;
    for (auto len : walks.lengths) walk_nodes += len;
    // Builds entries such as "1": 0.500000, "4": 0.200000, with a comma before all but the first.
    out += (a > 3 ? ", \"" : "\"") + std::to_string(threads) + "\": " + std::to_string(s);
  }
  parallel::Pool one(1);
  auto encoder = Node2VecEncoder::initialize(config, "cpu").value();
  auto t0 = std::chrono::steady_clock::now();
  // The walks are timed again on one thread, so that subtracting them from the one-thread fit
  // estimates the training alone.
  auto walks1 = one.run([&] { return generate_walks(config, graph).value(); });
  const double walks_one = seconds_since(t0);
  std::uint64_t pairs = 0;
  // Pairs are counted between the two timings, so this work is in neither of them.
  for (std::uint64_t w = 0; w < walks1.count(); ++w) pairs += skipgram_pairs(walks1.walk(w), config.window_size).size();
  t0 = std::chrono::steady_clock::now();
  auto rows = one.run([&] { return encoder.train(n, edges, std::nullopt); });
  const double fit_one = seconds_since(t0);
  if (!rows) {
    std::fprintf(stderr, "%s\n", rows.error().message().c_str());
    return 1;
  }
  out += "}, \"walk_nodes\": " + std::to_string(walk_nodes) + ", \"pairs\": " + std::to_string(pairs) +
         ", \"fit_one_thread\": " + std::to_string(fit_one) + ", \"walks_one_thread\": " + std::to_string(walks_one) +
         "}";
  std::puts(out.c_str());
  return 0;
}
