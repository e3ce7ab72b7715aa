#pragma once
// The graph input of a fit and the walk graph built from it: out-entries per
// node in edge-list order (zero-weight edges left out) and the undirected
// neighbourhood that the in-out bias asks about.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "neural/error.hpp"

namespace venlora::neural::node2vec {

using Edge = std::pair<std::uint64_t, std::uint64_t>;

// The weights of the edges in single precision, or 1.0 each when absent. A
// positive weight that single precision would hold as 0 or as infinity is
// refused: dropped silently it would change the graph.
NeuralResult<std::vector<float>> resolve_edge_weights(std::uint64_t edge_count,
                                                       const std::optional<std::vector<double>>& weights);

// Unordered node pairs {a, b} in one open-addressing table: the neighbour
// sets of every node at once, asked with one hash lookup.
class NeighborPairs {
 public:
  void reserve(std::uint64_t pairs);
  void insert(std::uint64_t a, std::uint64_t b);
  bool contains(std::uint64_t a, std::uint64_t b) const;
  bool empty() const { return size_ == 0; }

 private:
  std::size_t slot_of(std::uint64_t lo, std::uint64_t hi) const;
  std::vector<std::uint64_t> keys_;  // (lo, hi) side by side; lo == kEmpty marks a free slot
  std::uint64_t mask_ = 0;
  std::uint64_t size_ = 0;
};

struct Node2VecGraph {
  std::uint64_t node_count = 0;
  // Out-entries of node v at [offsets[v], offsets[v + 1]).
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> targets;
  std::vector<float> weights;
  NeighborPairs neighbors;

  // Endpoints are checked for every edge, in order, before any weight is
  // looked at. Without neighbour sets (a first-order walk never asks) the
  // pairs table stays empty.
  static NeuralResult<Node2VecGraph> build(std::uint64_t node_count, std::span<const Edge> edges,
                                           std::span<const float> weights, bool neighbor_sets = true);

  std::uint64_t degree(std::uint64_t v) const { return offsets[v + 1] - offsets[v]; }
  bool adjacent(std::uint64_t a, std::uint64_t b) const { return neighbors.contains(a, b); }
};

}  // namespace venlora::neural::node2vec
