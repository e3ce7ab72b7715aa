#pragma once
// The (p, q)-biased second-order walks. Walk w is a pure function of the
// configuration, the walk graph and w (its own stream, its start node
// w mod node_count), so the walks are the same on any number of threads.
#include <cstdint>
#include <span>
#include <vector>

#include "neural/error.hpp"
#include "neural/node2vec/config.hpp"
#include "neural/node2vec/graph.hpp"
#include "support/random.hpp"

namespace venlora::neural::node2vec {

// The starting state of walk w's stream: the seed and w, through a
// SplitMix64 step. Without the step, a seed at or near 0xC0FFEE77D15A5EED
// would leave the walks' states multiples of the stream's own increment, and
// walk w + 2 would replay walk w one step later.
inline std::uint64_t walk_stream_seed(std::uint64_t seed, std::uint64_t w) {
  return SplitMix64(seed ^ (w * 0x9E3779B97F4A7C15ull) ^ 0xC0FFEE77D15A5EEDull).next_u64();
}

// Every walk of a fit, side by side with a stride of walk_length.
struct Walks {
  std::uint64_t walk_length = 0;
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> lengths;

  std::uint64_t count() const { return lengths.size(); }
  std::span<const std::uint64_t> walk(std::uint64_t w) const {
    return {nodes.data() + w * walk_length, static_cast<std::size_t>(lengths[w])};
  }
};

// One walk, on the calling thread.
NeuralResult<std::vector<std::uint64_t>> generate_biased_walk(const Node2VecConfig& config,
                                                               const Node2VecGraph& graph, std::uint64_t walk_index);

// node_count x walks_per_node walks, walk w at position w, mapped in parallel
// on the current pool. A step whose weights overflow single precision fails
// the walks with the alias sampler's text; a cancelled run stops between walks.
NeuralResult<Walks> generate_walks(const Node2VecConfig& config, const Node2VecGraph& graph);

}  // namespace venlora::neural::node2vec
