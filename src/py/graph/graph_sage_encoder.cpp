// The Python class GraphSageEncoder over the homogeneous GraphSAGE encoder.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graphsage/encoder.hpp"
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
struct NativeGraphSageEncoder {
  // Fit passes this to initialize again, so a refit starts from the same settings and seed and
  // does not continue from the weights the last fit left.
  neural::graphsage::GraphSageConfig config;
  // Also the source of input_dim: construct reads that argument into a local of its own, not into
  // the configuration, so fit has to take it from here.
  neural::graphsage::GraphSageEncoder encoder;
};
// Ties the native struct to its entry in the interface table. The specialisation must be declared
// before the first code that uses PyClass for this type.
template <>
struct PyClass<NativeGraphSageEncoder> : TableClass<ids::GraphSageEncoder> {};

namespace graph_sage_encoder {
namespace {

namespace ng = neural::graphsage;
using Ids = ids::GraphSageEncoder;
using Native = NativeGraphSageEncoder;
using Encoder = ng::GraphSageEncoder;

// Every argument converted in signature order, then the backend resolved once
// and the encoder initialised from the seed.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  ng::GraphSageConfig c;
  std::uint64_t input_dim = 0;
  encoder_args::Lists lists;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, encoder_args::graph_sage<A>(input_dim, c, lists),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  // List arguments are collected in lists while the call is read; settle brings them into c, so it
  // has to run after the read and before initialize sees c.
  lists.settle(c);
  VL_PY(selection, graph_encoder_backend(backend));
  // Stored in the configuration so that the encoder made below, and the fresh one of each later
  // fit, use this selection without the name being resolved again.
  c.backend = std::move(*selection);
  // Takes c while it is still whole; c is moved into Native only on the next line.
  VL_PY(encoder, Encoder::initialize(c, input_dim));
  return into_py_object_of_type(Native{std::move(c), std::move(*encoder)}, type);
}

// A fresh encoder from the stored configuration trains on the graph; the
// instance takes it only when training succeeded. Ctrl-C stops the training
// at the next epoch and leaves the instance as it was.
Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(node_count, call.required(A::node_count, to_u64));
  VL_PY(edges, call.required(A::edges, to_pair_list));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  // Built before the fresh encoder, so edges or rows that are refused end the call before any new
  // weights are made.
  VL_PY(graph, homogeneous_graph_for_rows((*n)->encoder, *node_count, *edges, *rows));
  VL_PY(fresh, Encoder::initialize((*n)->config, (*n)->encoder.input_dim));
  // The instance's encoder and the trained one go in as separate objects, which is what lets a
  // failed run leave the first unchanged.
  return graph_sage::train_into((*n)->encoder, *fresh, *graph, *rows);
}

// Encodes a graph given with the call, using the weights the instance holds now. It borrows the
// instance for reading and stores nothing in it.
Outcome encode_graph(PyObject* self, const Call& call) {
  using A = Ids::encode_graph_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(node_count, call.required(A::node_count, to_u64));
  VL_PY(edges, call.required(A::edges, to_pair_list));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  const Encoder& e = (*n)->encoder;
  VL_PY(graph, homogeneous_graph_for_rows(e, *node_count, *edges, *rows));
  // The lambda refers to e, graph and rows, so the borrow n and these locals must live until the
  // run returns. Converting to Python objects waits until after it, when the interpreter is held
  // again.
  VL_PY(embeddings, detached_on_default_pool([&] { return e.encode_graph(*graph, *rows); }));
  return to_py(*embeddings);
}

}  // namespace
}  // namespace graph_sage_encoder

// Binds the bodies to their names in Ids. Only the constructor, fit and encode_graph are written
// here; the other methods are the shared graph_sage templates instantiated for Native.
void register_graph_sage_encoder(Registrar& r) {
  using namespace graph_sage_encoder;
  using C = ng::GraphSageConfig;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::encode, graph_sage::encode<Native, Ids>);
  r.method(Ids::encode_graph, encode_graph);
  r.noargs(Ids::loss_curve, computed_getter<Native, graph_sage::loss_curve<Native>>);
  r.noargs(Ids::to_artifact_json, graph_sage::to_artifact_json<Native>);
  r.method(Ids::save_artifact_json, graph_sage::save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, graph_sage::load_artifact_json<Native, Ids>);
  // The dimensions are read from the encoder, the config_ getters below from the configuration
  // beside it.
  r.getter(Ids::input_dim, member_getter<Native, &Native::encoder, &Encoder::input_dim>);
  r.getter(Ids::output_dim, member_getter<Native, &Native::encoder, &Encoder::output_dim>);
  r.getter(Ids::is_fitted, computed_getter<Native, graph_sage::is_fitted<Native>>);
  r.getter(Ids::hidden_dims, member_getter<Native, &Native::config, &C::hidden_dims>);
  r.getter(Ids::config_epochs, member_getter<Native, &Native::config, &C::epochs>);
  r.getter(Ids::config_learning_rate, member_getter<Native, &Native::config, &C::learning_rate>);
  r.getter(Ids::config_negative_samples, member_getter<Native, &Native::config, &C::negative_samples>);
  r.getter(Ids::config_seed, member_getter<Native, &Native::config, &C::seed>);
  r.getter(Ids::config_add_self_loop, member_getter<Native, &Native::config, &C::add_self_loop>);
  r.getter(Ids::config_l2_regularization, member_getter<Native, &Native::config, &C::l2_regularization>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
