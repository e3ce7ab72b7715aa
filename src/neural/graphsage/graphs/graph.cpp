/*
 * Turns a list of directed edges into out-neighbour lists. The id check runs before anything is
 * sized by node_count, and the indexing by source relies on it. add_self_loops in turn relies on
 * the sorted lists the build leaves.
 */
#include "neural/graphsage/graphs/graph.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

namespace venlora::neural::graphsage {

NeuralStatus check_homogeneous_graph(std::uint64_t node_count, std::span<const Edge> edges) {
  if (node_count == 0) return neural_error("node_count must be positive for a homogeneous graph");
  for (const auto& [source, target] : edges) {
    if (source >= node_count) return neural_error(fmt::format("node id {} exceeds graph size {}", source, node_count));
    if (target >= node_count) return neural_error(fmt::format("node id {} exceeds graph size {}", target, node_count));
  }
  return {};
}

NeuralResult<HomogeneousGraph> build_homogeneous_graph(std::uint64_t node_count, std::span<const Edge> edges) {
  VL_TRY(check_homogeneous_graph(node_count, edges));
  HomogeneousGraph g;
  try {
    // Compared before the cast, which could cut a large count down where size_t is narrower than
    // 64 bits.
    if (node_count > g.neighbors.max_size()) throw std::length_error("node_count");
    g.neighbors.resize(static_cast<std::size_t>(node_count));
    g.edges.assign(edges.begin(), edges.end());
  } catch (const std::bad_alloc&) {
    return neural_error("node_count is too large to allocate the graph");
  } catch (const std::length_error&) {
    return neural_error("node_count is too large to allocate the graph");
  }
  for (const auto& [source, target] : edges) g.neighbors[source].push_back(target);
  for (auto& list : g.neighbors) {
    // Sorting comes first because unique drops only adjacent repeats. Edges (0,2), (0,1), (0,2)
    // leave node 0 with {1, 2}, while g.edges keeps all three.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  g.node_count = node_count;
  return g;
}

NeighborLists add_self_loops(const NeighborLists& neighbors) {
  NeighborLists out(neighbors.size());
  for (std::size_t i = 0; i < neighbors.size(); ++i) {
    const auto& list = neighbors[i];
    out[i] = list;
    // Node 2 with {0, 3} becomes {0, 2, 3}; a list already naming its node stays as it is.
    if (!std::binary_search(list.begin(), list.end(), static_cast<std::uint64_t>(i)))
      out[i].insert(std::lower_bound(out[i].begin(), out[i].end(), static_cast<std::uint64_t>(i)), i);
  }
  return out;
}

}  // namespace venlora::neural::graphsage
