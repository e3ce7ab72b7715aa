/*
 * Converts and checks the arguments of the graph bindings before any graph work starts. Each
 * function returns a PyResult, so a caller can chain them with VL_PY and stop at the first
 * failure. Most build on the shared list and text conversions and add only what the graph family
 * needs.
 */
#include "py/graph/convert.hpp"

#include "py/neural/backend_selection.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

PyResult<std::string> to_text_path(PyObject* o) {
  VL_PY(text, to_text(o));
  if (text->find('\0') != std::string::npos) return value_error("embedded null byte");
  return std::move(*text);
}

PyResult<neural::graphsage::HomogeneousGraph> homogeneous_graph_for_rows(
    const neural::graphsage::GraphSageEncoder& encoder, std::uint64_t node_count,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& edges, const neural::graphsage::Rows& rows) {
  namespace ng = neural::graphsage;
  VL_PY(checked, ng::check_homogeneous_graph(node_count, edges));
  // The encoder is asked only when the counts differ, and only its failure matters: `counted` is
  // never read, and an error leaves before the build below.
  if (rows.size() != node_count) {
    VL_PY(counted, encoder.check_graph_rows(node_count, rows));
  }
  VL_PY(graph, ng::build_homogeneous_graph(node_count, edges));
  return std::move(*graph);
}

PyResult<accelerator::BackendSelection> graph_encoder_backend(const std::optional<std::string>& name) {
  static constexpr accelerator::AcceleratorOperation kOperations[] = {
      accelerator::AcceleratorOperation::Dense, accelerator::AcceleratorOperation::CsrDiffusion,
      accelerator::AcceleratorOperation::CsrDiffusionBackward};
  return select_neural_backend(name, kOperations);
}

PyResult<std::vector<neural::graphsage::HeteroTypedEdge>> to_typed_edges(PyObject* o) {
  VL_PY(triples, to_triple_list(o));
  std::vector<neural::graphsage::HeteroTypedEdge> edges;
  edges.reserve(triples->size());
  // A Python triple (4, 7, 2) becomes {4, 7, 2}: source 4, target 7, relation 2. The values are
  // placed by position, so the field order of HeteroTypedEdge must match.
  for (const auto& [s, t, r] : *triples) edges.push_back({s, t, r});
  return edges;
}

PyResult<std::vector<std::vector<double>>> to_dense_rows(PyObject* o) { return to_list(o, to_f64_list); }

PyResult<neural::ArtifactFallbackKind> parse_embedding_fallback(const std::string& name,
                                                                std::optional<std::uint8_t> parent_resolution) {
  namespace na = neural;
  if (name == na::ZeroVectorFallback::kJsonTag) return na::ArtifactFallbackKind::zero_vector();
  if (name == na::GlobalMeanVectorFallback::kJsonTag) return na::ArtifactFallbackKind::global_mean_vector();
  if (name == na::ParentCellFallback::kJsonTag) {
    // Tests whether a resolution was given, not its value, so 0 is accepted here. The two
    // fallbacks above ignore a resolution passed along with them.
    if (!parent_resolution) return value_error("parent_resolution is required for parent_cell");
    return na::ArtifactFallbackKind::parent_cell(*parent_resolution);
  }
  return value_error("fallback must be one of zero_vector, global_mean_vector, parent_cell");
}

}  // namespace venlora::py
