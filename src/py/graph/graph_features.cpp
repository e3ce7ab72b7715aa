// The graph feature functions: directional node features, origin-destination
// pair nodes and the directed metapath check.
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graph_features/directional.hpp"
#include "neural/graph_features/pair_nodes.hpp"
#include "py/interface/graph.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace graph_feature_functions {
namespace {

namespace gf = neural::graph_features;

// A (text, text, text) tuple; a list or any other length is refused.
PyResult<std::array<std::string, 3>> to_text_triple(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  std::array<std::string, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    VL_PY(text, to_text((*items)[i]));
    // Each text is moved into the array, but an error at a later item discards the whole triple,
    // so a partly filled one is never returned.
    out[i] = std::move(*text);
  }
  return out;
}

PyResult<std::vector<std::array<std::string, 3>>> to_text_triples(PyObject* o) { return to_list(o, to_text_triple); }

Outcome body_graph_compute_directional_features(PyObject*, const Call& call) {
  using A = args::graph_compute_directional_features;
  // All arguments are copied into this native record first, so the pooled run below works on it
  // alone and needs no Python object.
  gf::DirectionalFeatureInputs in;
  VL_PY(read, call.read(Into{A::node_count, to_u64, in.node_count}, Into{A::edges, to_pair_list, in.edges},
                        Into{A::embeddings, to_f32_rows, in.embeddings},
                        Into{A::edge_weights, to_f32_vector, in.edge_weights},
                        Into{A::edge_timestamps, to_f32_vector, in.edge_timestamps},
                        Into{A::feature_prefix, to_text, in.feature_prefix},
                        Into{A::requested_features, to_text_list, in.requested_features},
                        Into{A::backend, to_text, in.backend}));
  // Ctrl-C stops the builder between its passes.
  VL_PY(run, interruptible_pooled_run(parallel::default_thread_count(),
                                      [&] { return gf::compute_directional_features(in); }));
  // There are two results to unwrap. The VL_PY above handles a run that did not complete, such as
  // an interrupted one; this one handles a failure reported by compute_directional_features
  // itself.
  VL_PY(features, std::move(*run));
  VL_PY(rows, to_py(features->rows));
  VL_PY(columns, to_py(features->columns));
  // The tuple is created only after both conversions have succeeded, so an early return never
  // leaves one with empty slots. The order is part of the Python interface: rows first, then
  // columns.
  Ref pair = detail::new_tuple(2);
  detail::set_tuple_item(pair, 0, std::move(*rows));
  detail::set_tuple_item(pair, 1, std::move(*columns));
  return pair;
}

Outcome body_graph_materialize_source_target_pair_nodes(PyObject*, const Call& call) {
  using A = args::graph_materialize_source_target_pair_nodes;
  std::vector<gf::LabelledEdge> edges;
  gf::PairNodeSettings s;
  VL_PY(read, call.read(Into{A::edges, to_text_triples, edges},
                        Into{A::source_to_pair_relation, to_text, s.source_to_pair_relation},
                        Into{A::pair_to_target_relation, to_text, s.pair_to_target_relation},
                        Into{A::pair_node_prefix, to_text, s.pair_node_prefix},
                        Into{A::include_original_edges, to_bool, s.include_original_edges}));
  // The lambda captures the edges and settings by reference. Both live in this frame, which waits
  // for the call to end.
  VL_PY(result, detached([&] { return gf::materialize_source_target_pair_nodes(edges, s); }));
  std::vector<std::tuple<std::string, std::string, std::string>> triples;
  triples.reserve(result->edges.size());
  // The three texts of each edge are moved into a std::tuple, so an edge goes back to Python in
  // the same (text, text, text) shape it came in. The order of the core's edges is kept.
  for (auto& [a, b, c] : result->edges) triples.emplace_back(std::move(a), std::move(b), std::move(c));
  // Returns the edges first, then the pair nodes. Both are moved, so `result` must not be read
  // after this line.
  return to_py(std::tuple{std::move(triples), std::move(result->pair_nodes)});
}

// A check with no value to return: a metapath that passes gives None, and one that fails leaves
// through VL_PY with the core's error.
Outcome body_graph_validate_directed_metapath(PyObject*, const Call& call) {
  using A = args::graph_validate_directed_metapath;
  std::vector<std::string> steps;
  std::vector<gf::EdgeType> edge_types;
  // The edge types use the same triple conversion as the edges above, so each must be a tuple of
  // exactly three texts; a list of three is refused.
  VL_PY(read, call.read(Into{A::steps, to_text_list, steps}, Into{A::edge_types, to_text_triples, edge_types}));
  VL_PY(checked, detached([&] { return gf::validate_directed_metapath(steps, edge_types); }));
  return none();
}

}  // namespace
}  // namespace graph_feature_functions

// The bodies sit in an unnamed namespace, so this function is how the rest of the module reaches
// them. Each id must stand next to the body that reads the argument names of the same function.
void register_graph_features(Registrar& r) {
  using namespace graph_feature_functions;
  r.function(ids::graph_compute_directional_features, body_graph_compute_directional_features);
  r.function(ids::graph_materialize_source_target_pair_nodes, body_graph_materialize_source_target_pair_nodes);
  r.function(ids::graph_validate_directed_metapath, body_graph_validate_directed_metapath);
}

}  // namespace venlora::py
