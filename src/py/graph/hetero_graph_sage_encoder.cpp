// The Python class HeteroGraphSageEncoder over the heterogeneous GraphSAGE
// encoder.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/records/artifact_json.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/encoder_args.hpp"
#include "py/graph/sage_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// The configuration as constructed (or as loaded) and the encoder, which a fit
// replaces whole once training has succeeded.
struct NativeHeteroGraphSageEncoder {
  // Holds the resolved backend and the settled lists, but not input_dim or relation_count, which
  // construct reads into locals.
  neural::graphsage::HeteroGraphSageConfig config;
  // Keeps the input width and the relation count chosen at construction. Both fit and encode_graph
  // check their edges against that count, so a graph cannot bring in more relations later.
  neural::graphsage::HeteroGraphSageEncoder encoder;
};
template <>
struct PyClass<NativeHeteroGraphSageEncoder> : TableClass<ids::HeteroGraphSageEncoder> {};

namespace hetero_graph_sage_encoder {
namespace {

namespace ng = neural::graphsage;
using Ids = ids::HeteroGraphSageEncoder;
using Native = NativeHeteroGraphSageEncoder;
using Encoder = ng::HeteroGraphSageEncoder;

// Reads the arguments, settles the lists, resolves the backend and then initialises the encoder.
// Each step needs the one before it, and a failure in any of them returns before a Python object
// exists.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  ng::HeteroGraphSageConfig c;
  std::uint64_t input_dim = 0, relation_count = 0;
  encoder_args::Lists lists;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, encoder_args::hetero_graph_sage<A>(input_dim, relation_count, c, lists),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  // Until this runs, c lacks the list settings, which the read left in lists.
  lists.settle(c);
  VL_PY(selection, graph_encoder_backend(backend));
  // Must come before initialize, which receives the configuration with the backend already in it.
  c.backend = std::move(*selection);
  VL_PY(encoder, Encoder::initialize(c, input_dim, relation_count));
  return into_py_object_of_type(Native{std::move(c), std::move(*encoder)}, type);
}

// The graph checked first, then the number of feature rows (so a node count
// only typed by the caller never sizes an allocation), then built.
PyResult<ng::HeteroGraph> graph_for_rows(const Encoder& e, std::uint64_t node_count,
                                         const std::vector<ng::HeteroTypedEdge>& edges, const ng::Rows& rows) {
  // Works from the number node_count and the edges alone, so a bad edge is reported ahead of a
  // wrong number of rows.
  VL_PY(checked, ng::check_heterogeneous_graph(node_count, e.relation_count, edges));
  // With node_count 1000000000 and three rows the counts differ, and check_graph_rows returns its
  // error before the build. When they agree, the node count is no larger than the list of rows
  // already in memory.
  if (rows.size() != node_count) {
    VL_PY(counted, e.check_graph_rows(node_count, rows));
  }
  VL_PY(graph, ng::build_heterogeneous_graph(node_count, e.relation_count, edges));
  // The move is written out because *graph is not a plain local name, so the return would
  // otherwise copy the whole graph.
  return std::move(*graph);
}

// A fresh encoder from the stored configuration trains on the graph; the
// instance takes it only when training succeeded.
Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(node_count, call.required(A::node_count, to_u64));
  VL_PY(edges, call.required(A::edges, to_typed_edges));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  const Encoder& current = (*n)->encoder;
  // Uses the relation count of the current encoder, the same one the fresh encoder gets below, so
  // the graph and the encoder trained on it agree.
  VL_PY(graph, graph_for_rows(current, *node_count, *edges, *rows));
  // The widths come from current because the configuration does not carry them. The weights of
  // current are not passed on, so training starts anew.
  VL_PY(fresh, Encoder::initialize((*n)->config, current.input_dim, current.relation_count));
  // This call may replace the object current refers to, so nothing after it should read current as
  // the old encoder.
  return graph_sage::train_into((*n)->encoder, *fresh, *graph, *rows);
}

// Applies the stored encoder to a graph passed in by the caller, which goes through the same
// checks as in fit. The instance is only read.
Outcome encode_graph(PyObject* self, const Call& call) {
  using A = Ids::encode_graph_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(node_count, call.required(A::node_count, to_u64));
  VL_PY(edges, call.required(A::edges, to_typed_edges));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  const Encoder& e = (*n)->encoder;
  VL_PY(graph, graph_for_rows(e, *node_count, *edges, *rows));
  // The graph and rows are native data by now, so the work needs no Python objects and can run
  // with the interpreter released.
  VL_PY(embeddings, detached_on_default_pool([&] { return e.encode_graph(*graph, *rows); }));
  return to_py(*embeddings);
}

}  // namespace
}  // namespace hetero_graph_sage_encoder

// Fit and encode_graph are this class's own because they take typed edges; the remaining methods
// come from the templates shared with the other GraphSAGE classes.
void register_hetero_graph_sage_encoder(Registrar& r) {
  using namespace hetero_graph_sage_encoder;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::encode, graph_sage::encode<Native, Ids>);
  r.method(Ids::encode_graph, encode_graph);
  r.noargs(Ids::loss_curve, computed_getter<Native, graph_sage::loss_curve<Native>>);
  r.noargs(Ids::to_artifact_json, graph_sage::to_artifact_json<Native>);
  r.method(Ids::save_artifact_json, graph_sage::save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, graph_sage::load_artifact_json<Native, Ids>);
  // Read from the encoder, so the value is there before any fit.
  r.getter(Ids::relation_count, member_getter<Native, &Native::encoder, &Encoder::relation_count>);
  r.getter(Ids::input_dim, member_getter<Native, &Native::encoder, &Encoder::input_dim>);
  r.getter(Ids::output_dim, member_getter<Native, &Native::encoder, &Encoder::output_dim>);
  r.getter(Ids::is_fitted, computed_getter<Native, graph_sage::is_fitted<Native>>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
