/*
 * Turns an edge list into the compact adjacency that walks read, plus a hash table of unordered
 * node pairs for neighbour questions. Weights are resolved to single precision first, and build
 * then reads weights[j] for edge j without checking the length itself. Its counting pass and its
 * placing pass skip the same zero weights, so offsets and placed entries agree.
 */
#include "neural/node2vec/graph.hpp"

#include <bit>
#include <cmath>

#include "support/memory.hpp"
#include "support/random.hpp"

namespace venlora::neural::node2vec {

NeuralResult<std::vector<float>> resolve_edge_weights(std::uint64_t edge_count,
                                                       const std::optional<std::vector<double>>& weights) {
  if (!weights) return std::vector<float>(edge_count, 1.0f);
  if (weights->size() != edge_count) return neural_error("edge_weights length must match edge count");
  for (double w : *weights)
    if (!std::isfinite(w) || w < 0.0) return neural_error("edge_weights must be finite and non-negative");
  std::vector<float> out(weights->size());
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double w = (*weights)[j];
    out[j] = static_cast<float>(w);
    // A weight of 1e-50 narrows to 0.0f, which build would skip like an absent edge. An explicit
    // 0.0 is allowed through.
    if (w > 0.0 && (out[j] == 0.0f || !std::isfinite(out[j])))
      return neural_error(
          "positive edge_weights must lie within single precision's range, about 1e-45 to 3.4e38; rescale them");
  }
  return out;
}

namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no node has this id

std::uint64_t mix(std::uint64_t lo, std::uint64_t hi) {
  return splitmix64_finalize(lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x632BE59BD9B4E019ull));
}

}  // namespace

void NeighborPairs::reserve(std::uint64_t pairs) {
  // With no more than `pairs` insertions at most half the slots fill, so probing in slot_of ends
  // at a free one. Ten pairs ask for 20 slots and get 32; a power of two lets mask_ replace a
  // modulo.
  const std::uint64_t slots = std::bit_ceil(std::max<std::uint64_t>(2 * pairs, 16));
  keys_.assign(2 * slots, kEmpty);
  mask_ = slots - 1;
  size_ = 0;
}

std::size_t NeighborPairs::slot_of(std::uint64_t lo, std::uint64_t hi) const {
  std::uint64_t s = mix(lo, hi) & mask_;
  while (keys_[2 * s] != kEmpty && (keys_[2 * s] != lo || keys_[2 * s + 1] != hi)) s = (s + 1) & mask_;
  return s;
}

void NeighborPairs::insert(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  const std::size_t s = slot_of(lo, hi);
  if (keys_[2 * s] != kEmpty) return;
  keys_[2 * s] = lo;
  keys_[2 * s + 1] = hi;
  ++size_;
}

bool NeighborPairs::contains(std::uint64_t a, std::uint64_t b) const {
  // Before reserve there is no slot to probe, so slot_of would read past an empty vector.
  if (keys_.empty()) return false;
  const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return keys_[2 * slot_of(lo, hi)] != kEmpty;
}

NeuralResult<Node2VecGraph> Node2VecGraph::build(std::uint64_t node_count, std::span<const Edge> edges,
                                                 std::span<const float> weights, bool neighbor_sets) {
  for (const auto& [s, t] : edges)
    if (s >= node_count || t >= node_count) return neural_error("edge endpoint must be in [0, node_count)");
  // The first test keeps node_count + 1 from wrapping to 0.
  if (node_count == memory::kSaturated || !memory::fits_in_memory(node_count + 1, sizeof(std::uint64_t)))
    return neural_error("node_count is too large to build the walk graph");
  Node2VecGraph g;
  g.node_count = node_count;
  g.offsets.assign(node_count + 1, 0);
  std::uint64_t kept = 0;
  for (std::size_t j = 0; j < edges.size(); ++j) {
    if (weights[j] == 0.0f) continue;  // either sign
    // Counting one place to the right lets the running sum turn offsets[v] into the start of v's
    // entries: out-degrees 2, 0, 1 are stored as 0, 2, 0, 1 and become 0, 2, 2, 3.
    ++g.offsets[edges[j].first + 1];
    ++kept;
  }
  for (std::uint64_t v = 0; v < node_count; ++v) g.offsets[v + 1] += g.offsets[v];
  g.targets.resize(kept);
  g.weights.resize(kept);
  // A stable counting sort keeps each node's entries in edge-list order.
  std::vector<std::uint64_t> next(g.offsets.begin(), g.offsets.end() - 1);
  if (neighbor_sets) g.neighbors.reserve(kept);
  for (std::size_t j = 0; j < edges.size(); ++j) {
    if (weights[j] == 0.0f) continue;
    const auto [s, t] = edges[j];
    const std::uint64_t at = next[s]++;
    g.targets[at] = t;
    g.weights[at] = weights[j];
    if (neighbor_sets) g.neighbors.insert(s, t);
  }
  return g;
}

}  // namespace venlora::neural::node2vec
