#pragma once
// Origin-destination pair nodes and the directed metapath check against a
// schema of (source type, relation, target type) edge types.
#include <array>
#include <string>
#include <vector>

#include "neural/error.hpp"

namespace venlora::neural::graph_features {

// (source, target, relation).
using LabelledEdge = std::array<std::string, 3>;
// (source type, relation, target type).
using EdgeType = std::array<std::string, 3>;

struct PairNodeMaterialization {
  std::vector<LabelledEdge> edges;
  std::vector<std::string> pair_nodes;  // distinct names, in order of first appearance
};

struct PairNodeSettings {
  std::string source_to_pair_relation = "source_to_pair";
  std::string pair_to_target_relation = "pair_to_target";
  std::string pair_node_prefix = "od_pair";
  bool include_original_edges = true;
};

// Each edge (s, t, r) becomes s -> "<prefix>:s:t" -> t, with a colon or
// backslash inside s or t escaped by a backslash; the originals come first when kept.
NeuralResult<PairNodeMaterialization> materialize_source_target_pair_nodes(const std::vector<LabelledEdge>& edges,
                                                                           const PairNodeSettings& settings);

// Steps alternate node type, relation, node type, ...; every consecutive
// (node, relation, node) triple must be one of the edge types.
NeuralStatus validate_directed_metapath(const std::vector<std::string>& steps, const std::vector<EdgeType>& edge_types);

}  // namespace venlora::neural::graph_features
