#pragma once
// The directed graph of the homogeneous encoder: out-neighbour lists (sorted,
// without repeats) and the edges as given, which training takes as its
// positive pairs.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "neural/error.hpp"

namespace venlora::neural::graphsage {

using Edge = std::pair<std::uint64_t, std::uint64_t>;
using NeighborLists = std::vector<std::vector<std::uint64_t>>;

struct HomogeneousGraph {
  NeighborLists neighbors;
  std::vector<Edge> edges;
  std::uint64_t node_count = 0;
};

// The most nodes a graph may have for the compute back ends to propagate over
// it: their node and entry range is 32-bit. A stored edge naming a node at or
// beyond it could never be scored.
inline constexpr std::uint64_t kMaxGraphNodes = 0xFFFFFFFEull;

// The checks of build_homogeneous_graph alone, allocating nothing: a caller
// that knows how many feature rows it has can compare them with node_count
// before a node count it was merely told sizes anything.
NeuralStatus check_homogeneous_graph(std::uint64_t node_count, std::span<const Edge> edges);
NeuralResult<HomogeneousGraph> build_homogeneous_graph(std::uint64_t node_count, std::span<const Edge> edges);

// Every node put into its own list (once, the list kept ascending).
NeighborLists add_self_loops(const NeighborLists& neighbors);

}  // namespace venlora::neural::graphsage
