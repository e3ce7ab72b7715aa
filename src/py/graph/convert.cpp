#include "py/graph/convert.hpp"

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
  if (rows.size() != node_count) {
    VL_PY(counted, encoder.check_graph_rows(node_count, rows));
  }
  VL_PY(graph, ng::build_homogeneous_graph(node_count, edges));
  return std::move(*graph);
}

}  // namespace venlora::py
