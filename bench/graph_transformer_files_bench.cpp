// The graph transformer's checkpoint files at a given size: writes and reads
// of one checkpoint (compact JSON, three vectors of the parameter count),
// each repeated, as the seconds of every round. Driven by
// graph_transformer_files.py, which quotes MB/s beside its peer.
//   bench_graph_transformer_files_bench <nodes> <hidden> <repeats> <path>
// prints {"parameters":P,"bytes":B,"write":[s...],"read":[s...]}.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "geo_st/transformer/checkpoint.hpp"
#include "support/random.hpp"

using namespace venlora;
using namespace venlora::geo_st;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s nodes hidden repeats path\n", argv[0]);
    return 2;
  }
  const std::uint64_t nodes = std::strtoull(argv[1], nullptr, 10), hidden = std::strtoull(argv[2], nullptr, 10);
  const int repeats = std::atoi(argv[3]);
  const std::string path = argv[4];
  LsttnTrainingCheckpoint c;
  c.state = TrainableGraphTransformerState::initialize(nodes, hidden, 2, 24, 12, 12, 3, 4, 2);
  // Moments as training leaves them: every digit of a double in use.
  XorShift64 x(7);
  for (std::size_t i = 0; i < c.state.parameters.size(); ++i) {
    c.state.first_moment[i] = (static_cast<double>(x.next_u64()) * 0x1.0p-64 - 0.5) * 1e-3;
    c.state.second_moment[i] = static_cast<double>(x.next_u64()) * 0x1.0p-64 * 1e-6;
  }
  c.architecture_fingerprint = 1;
  c.config_json = "{}";
  const RunFingerprints run{1, 0, 0, 0};
  std::vector<double> writes, reads;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (!write_lsttn_checkpoint(path, c)) return 1;
    auto t1 = std::chrono::steady_clock::now();
    auto back = read_lsttn_checkpoint(path, run);
    auto t2 = std::chrono::steady_clock::now();
    if (!back || back->state.parameters != c.state.parameters) return 1;
    writes.push_back(std::chrono::duration<double>(t1 - t0).count());
    reads.push_back(std::chrono::duration<double>(t2 - t1).count());
  }
  auto list = [](const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
  };
  std::printf("{\"parameters\":%zu,\"bytes\":%ju,\"write\":%s,\"read\":%s}\n", c.state.parameters.size(),
              static_cast<std::uintmax_t>(std::filesystem::file_size(path)), list(writes).c_str(), list(reads).c_str());
  return 0;
}
