// The Python class HinSageEncoder over the HinSAGE encoder.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graphsage/hetero/hin_sage.hpp"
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
struct NativeHinSageEncoder {
  // The settings given to initialize at construction and again at each fit. The schema (node type
  // count and edge type triples) is not part of it.
  neural::graphsage::HinSageConfig config;
  // Holds the schema as well as the weights: fit and encode_graph take the node type count,
  // relation count and triples from here, not from their caller.
  neural::graphsage::HinSageEncoder encoder;
};
template <>
struct PyClass<NativeHinSageEncoder> : TableClass<ids::HinSageEncoder> {};

namespace hin_sage_encoder {
namespace {

namespace ng = neural::graphsage;
using Ids = ids::HinSageEncoder;
using Native = NativeHinSageEncoder;
using Encoder = ng::HinSageEncoder;

// Reads the schema along with the settings. No relation count is asked for; the encoder has one
// once it is initialised with the triples.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  ng::HinSageConfig c;
  std::uint64_t input_dim = 0, node_type_count = 0;
  std::vector<ng::EdgeTypeTriple> triples;
  encoder_args::Lists lists;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, encoder_args::hin_sage<A>(input_dim, node_type_count, triples, c, lists),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  // The list settings reach c only here, so initialize must not be called earlier.
  lists.settle(c);
  VL_PY(selection, graph_encoder_backend(backend));
  c.backend = std::move(*selection);
  // The triples are passed apart from c and afterwards read back from the encoder, which is why
  // Native has no field for them.
  VL_PY(encoder, Encoder::initialize(c, input_dim, node_type_count, triples));
  return into_py_object_of_type(Native{std::move(c), std::move(*encoder)}, type);
}

// Trains a fresh encoder over the same schema and hands it to train_into, which puts it in place
// of the old one on success. There is no node count argument; the node types are given as a list.
Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(node_types, call.required(A::node_types, to_u64_vector));
  VL_PY(edges, call.required(A::edges, to_typed_edges));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  const Encoder& current = (*n)->encoder;
  // Node types and edges are moved into the graph and must not be used afterwards. The rows are
  // not passed here, so a mismatch between them and the graph can only show up in the training
  // call.
  VL_PY(graph, ng::build_hinsage_graph(std::move(*node_types), current.node_type_count, current.relation_count,
                                       current.edge_type_triples, std::move(*edges)));
  // The input width sits on the inner encoder, while the type count and triples sit on the outer
  // one.
  VL_PY(fresh, Encoder::initialize((*n)->config, current.inner.input_dim, current.node_type_count,
                                   current.edge_type_triples));
  return graph_sage::train_into((*n)->encoder, *fresh, *graph, *rows);
}

// Builds the graph under the stored schema, as fit does, then encodes it with the weights held
// now.
Outcome encode_graph(PyObject* self, const Call& call) {
  using A = Ids::encode_graph_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(node_types, call.required(A::node_types, to_u64_vector));
  VL_PY(edges, call.required(A::edges, to_typed_edges));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  const Encoder& e = (*n)->encoder;
  VL_PY(graph, ng::build_hinsage_graph(std::move(*node_types), e.node_type_count, e.relation_count,
                                       e.edge_type_triples, std::move(*edges)));
  // Everything the lambda refers to is a local or part of the borrowed instance, so both must
  // outlive the run.
  VL_PY(embeddings, detached_on_default_pool([&] { return e.encode_graph(*graph, *rows); }));
  return to_py(*embeddings);
}

// Makes one set of rows from embeddings and node pairs that the caller supplies. The core function
// is called without an encoder object, so the instance's weights play no part and no fit is needed
// first; self is borrowed only to confirm its type.
Outcome link_embeddings(PyObject* self, const Call& call) {
  using A = Ids::link_embeddings_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(embeddings, call.required(A::embeddings, to_f32_rows));
  VL_PY(pairs, call.required(A::pairs, to_pair_list));
  VL_PY(rows, detached_on_default_pool([&] { return Encoder::link_embeddings(*embeddings, *pairs); }));
  return to_py(*rows);
}

// The dimensions lie one level down, in inner, so small functions fetch them for the getters.
std::uint64_t input_dim(const Native& n) { return n.encoder.inner.input_dim; }
std::uint64_t output_dim(const Native& n) { return n.encoder.inner.output_dim; }
// Copies each three-element entry into a tuple, so that {0, 2, 1} is given out as (0, 2, 1). The
// order of the triples is kept.
std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> triples(const Native& n) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> out;
  for (const auto& t : n.encoder.edge_type_triples) out.emplace_back(t[0], t[1], t[2]);
  return out;
}

}  // namespace
}  // namespace hin_sage_encoder

// Besides the methods the other GraphSAGE classes have, this one adds link_embeddings and getters
// for the schema.
void register_hin_sage_encoder(Registrar& r) {
  using namespace hin_sage_encoder;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::encode, graph_sage::encode<Native, Ids>);
  r.method(Ids::encode_graph, encode_graph);
  r.method(Ids::link_embeddings, link_embeddings);
  r.noargs(Ids::loss_curve, computed_getter<Native, graph_sage::loss_curve<Native>>);
  r.noargs(Ids::to_artifact_json, graph_sage::to_artifact_json<Native>);
  r.method(Ids::save_artifact_json, graph_sage::save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, graph_sage::load_artifact_json<Native, Ids>);
  r.getter(Ids::node_type_count, member_getter<Native, &Native::encoder, &Encoder::node_type_count>);
  r.getter(Ids::relation_count, member_getter<Native, &Native::encoder, &Encoder::relation_count>);
  r.getter(Ids::input_dim, computed_getter<Native, input_dim>);
  r.getter(Ids::output_dim, computed_getter<Native, output_dim>);
  r.getter(Ids::edge_type_triples, computed_getter<Native, triples>);
  // Follows three members and reads the configuration kept inside the encoder, not the one beside
  // it in Native.
  r.getter(Ids::neighbor_samples, member_getter<Native, &Native::encoder, &Encoder::config, &ng::HinSageConfig::neighbor_samples>);
  r.getter(Ids::is_fitted, computed_getter<Native, graph_sage::is_fitted<Native>>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
