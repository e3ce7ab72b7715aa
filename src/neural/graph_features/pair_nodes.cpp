/*
 * Rewrites labelled edges so that each source-target pair becomes a node of its own, and checks
 * metapaths against a schema of edge types. The two public functions are independent and share no
 * state; both report bad input as an error value. Pair names are built by escaping each id, which
 * makes the name itself the key for spotting repeats.
 */
#include "neural/graph_features/pair_nodes.hpp"

#include <set>
#include <string_view>
#include <unordered_set>

#include "support/text.hpp"

namespace venlora::neural::graph_features {

namespace {

// An id inside a pair-node name: a colon or a backslash gets a backslash
// before it, so that the name splits back into one source and one target
// and ("a:b", "c") and ("a", "b:c") stay two nodes. Ids without either keep
// their text.
void append_pair_name_part(std::string& name, std::string_view id) {
  for (char c : id) {
    // With the default prefix, source "a:b" and target "c" give "od_pair:a\:b:c".
    if (c == ':' || c == '\\') name += '\\';
    name += c;
  }
}

}  // namespace

NeuralResult<PairNodeMaterialization> materialize_source_target_pair_nodes(const std::vector<LabelledEdge>& edges,
                                                                           const PairNodeSettings& settings) {
  if (settings.source_to_pair_relation.empty()) return neural_error("source_to_pair_relation must be non-empty");
  if (settings.pair_to_target_relation.empty()) return neural_error("pair_to_target_relation must be non-empty");
  if (settings.pair_node_prefix.empty()) return neural_error("pair_node_prefix must be non-empty");
  PairNodeMaterialization out;
  // Each input edge yields two new edges, plus itself when the originals are kept.
  out.edges.reserve(edges.size() * (settings.include_original_edges ? 3 : 2));
  if (settings.include_original_edges) out.edges = edges;
  std::unordered_set<std::string> seen;
  for (const auto& [source, target, relation] : edges) {
    std::string name = settings.pair_node_prefix;
    name += ':';
    append_pair_name_part(name, source);
    name += ':';
    append_pair_name_part(name, target);
    // A repeated pair is listed once as a node, but its edges are still emitted for every
    // occurrence.
    if (seen.insert(name).second) out.pair_nodes.push_back(name);
    out.edges.push_back({source, name, settings.source_to_pair_relation});
    // The name is moved only here, after the set, the node list and the first edge have taken
    // their copies.
    out.edges.push_back({std::move(name), target, settings.pair_to_target_relation});
  }
  return out;
}

NeuralStatus validate_directed_metapath(const std::vector<std::string>& steps, const std::vector<EdgeType>& edge_types) {
  const std::size_t l = steps.size();
  if (l < 3) return neural_error("directed metapath must contain node, relation, node");
  // A path that starts and ends on a node has an odd number of steps.
  if (l % 2 == 0) return neural_error("directed metapath must alternate node/relation/node");
  for (const auto& step : steps)
    if (step.empty()) return neural_error("directed metapath steps must be non-empty");
  const std::set<EdgeType> schema(edge_types.begin(), edge_types.end());
  // Triples overlap by one node: five steps give steps 0 to 2 and 2 to 4. The bound keeps the last
  // index inside the path.
  for (std::size_t k = 0; 2 * k + 2 < l; ++k) {
    const EdgeType triple{steps[2 * k], steps[2 * k + 1], steps[2 * k + 2]};
    if (!schema.contains(triple))
      return neural_error("metapath edge (" + text::quote_text(triple[0]) + ", " + text::quote_text(triple[1]) +
                          ", " + text::quote_text(triple[2]) + ") is not in schema");
  }
  return {};
}

}  // namespace venlora::neural::graph_features
