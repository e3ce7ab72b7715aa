/*
 * Groups typed edges into neighbour lists by node and relation once the ids have been found in
 * range. The build repeats the check a caller may already have run, then bounds the number of
 * lists before allocating them. Each node gets a list for each relation, even an empty one, so
 * readers can index by both.
 */
#include "neural/graphsage/graphs/hetero_graph.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace venlora::neural::graphsage {

NeuralStatus check_heterogeneous_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                       std::span<const HeteroTypedEdge> edges) {
  if (node_count == 0) return neural_error("node_count must be positive for a heterogeneous graph");
  if (relation_count == 0) return neural_error("relation_count must be positive for a heterogeneous graph");
  // Ids count from zero, so an id equal to its count is refused too.
  for (const HeteroTypedEdge& e : edges) {
    if (e.source >= node_count) return neural_error(fmt::format("node id {} exceeds graph size {}", e.source, node_count));
    if (e.target >= node_count) return neural_error(fmt::format("node id {} exceeds graph size {}", e.target, node_count));
    if (e.relation >= relation_count)
      return neural_error(fmt::format("relation id {} exceeds relation count {}", e.relation, relation_count));
  }
  return {};
}

NeuralResult<HeteroGraph> build_heterogeneous_graph(std::uint64_t node_count, std::uint64_t relation_count,
                                                    std::span<const HeteroTypedEdge> edges) {
  VL_TRY(check_heterogeneous_graph(node_count, relation_count, edges));
  // node_count is not zero after the check, and dividing avoids an overflowing product. For 2^20
  // nodes the quotient is 256, so 257 relations are refused.
  if (relation_count > kMaxRelationLists / node_count)
    return neural_error(fmt::format("a graph of {} nodes and {} relations exceeds the {} neighbour lists it may hold",
                                    node_count, relation_count, kMaxRelationLists));
  HeteroGraph g;
  g.neighbors.assign(static_cast<std::size_t>(node_count), NeighborLists(static_cast<std::size_t>(relation_count)));
  for (const HeteroTypedEdge& e : edges) g.neighbors[e.source][e.relation].push_back(e.target);
  // Repeats go only within one relation: the same target under two relations stays in both lists.
  for (auto& lists : g.neighbors)
    for (auto& list : lists) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  g.edges.assign(edges.begin(), edges.end());
  g.node_count = node_count;
  g.relation_count = relation_count;
  return g;
}

}  // namespace venlora::neural::graphsage
