#pragma once
// The typed-edge graph of the heterogeneous encoder: per node, one sorted
// out-neighbour list (without repeats) per relation, and the edges as given,
// which training takes as its positive pairs whatever their relation.
#include <cstdint>
#include <span>
#include <vector>

#include "neural/error.hpp"
#include "neural/graphsage/graphs/graph.hpp"

namespace venlora::neural::graphsage {

struct HeteroTypedEdge {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::uint64_t relation = 0;

  bool operator==(const HeteroTypedEdge&) const = default;
};

// Indexed [node][relation].
using RelationNeighborLists = std::vector<NeighborLists>;

struct HeteroGraph {
  RelationNeighborLists neighbors;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t node_count = 0;
  std::uint64_t relation_count = 0;
};

// More node-relation lists than this are refused before any is made.
inline constexpr std::uint64_t kMaxRelationLists = std::uint64_t{1} << 28;

// The checks of build_heterogeneous_graph alone, allocating nothing; the
// build then refuses more than kMaxRelationLists lists.
NeuralStatus check_heterogeneous_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                       std::span<const HeteroTypedEdge> edges);
NeuralResult<HeteroGraph> build_heterogeneous_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                                    std::span<const HeteroTypedEdge> edges);

}  // namespace venlora::neural::graphsage
