// The Python class Node2VecEncoder over the Node2Vec encoder.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/node2vec/artifact_json.hpp"
#include "neural/node2vec/encoder.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/encoder_args.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// The configuration as constructed (or as loaded) and the encoder, which a fit
// replaces whole once training has succeeded.
struct NativeNode2VecEncoder {
  neural::node2vec::Node2VecConfig config;
  neural::node2vec::Node2VecEncoder encoder;
};
template <>
struct PyClass<NativeNode2VecEncoder> : TableClass<ids::Node2VecEncoder> {};

namespace node2vec_encoder {
namespace {

namespace nv = neural::node2vec;
using Ids = ids::Node2VecEncoder;
using Native = NativeNode2VecEncoder;
using Encoder = nv::Node2VecEncoder;

// Every argument converted in signature order, then the settings checked
// before the backend name.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nv::Node2VecConfig c;
  std::string backend;
  VL_PY(read, encoder_args::read(call, encoder_args::node2vec<A>(c), std::tuple{Into{A::backend, to_text, backend}}));
  VL_PY(encoder, Encoder::initialize(c, backend));
  return into_py_object_of_type(Native{c, std::move(*encoder)}, type);
}

// A fresh encoder from the stored configuration and the backend selected
// before trains on the graph; the instance takes it only when training
// succeeded. Ctrl-C stops the walks or the epoch under way and leaves the
// instance as it was.
Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  VL_PY(node_count, call.required(A::node_count, to_u64));
  VL_PY(edges, call.required(A::edges, to_pair_list));
  VL_PY(weights, call.optional(A::edge_weights, to_f64_list));
  VL_PY(fresh, Encoder::initialize((*n)->config, (*n)->encoder.backend.selected));
  VL_PY(embeddings, interruptible_pooled_run(parallel::default_thread_count(),
                                             [&] { return fresh->train(*node_count, *edges, *weights); }));
  VL_PY(trained, std::move(*embeddings));
  (*n)->encoder = std::move(*fresh);
  return to_py(*trained);
}

Outcome encode(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const Encoder& e = (*n)->encoder;
  VL_PY(rows, detached([&] { return e.encode(); }));
  return to_py(*rows);
}

Outcome to_artifact_json(PyObject* self) {
  VL_PY(n, extract_ref<Native>(self));
  const Encoder& e = (*n)->encoder;
  std::string text = detached([&] { return nv::write_node2vec_artifact(e.to_artifact()); });
  return new_str(text);
}

Outcome save_artifact_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::save_artifact_json_args::path, to_text_path));
  const Encoder& e = (*n)->encoder;
  VL_PY(saved, detached([&] { return nv::save_encoder(e, *path); }));
  return none();
}

// Always a Node2VecEncoder, whatever class the method is called on.
Outcome load_artifact_json(PyObject*, const Call& call) {
  VL_PY(path, call.required(Ids::load_artifact_json_args::path, to_text_path));
  VL_PY(encoder, detached([&] { return nv::load_encoder(*path); }));
  nv::Node2VecConfig config = encoder->config;
  return into_py_object(Native{config, std::move(*encoder)});
}

std::vector<float> loss_curve(const Native& n) { return n.encoder.loss_curve_copy(); }
bool is_fitted(const Native& n) { return n.encoder.is_fitted(); }
std::uint64_t node_count(const Native& n) { return n.encoder.node_count(); }

}  // namespace
}  // namespace node2vec_encoder

void register_node2vec_encoder(Registrar& r) {
  using namespace node2vec_encoder;
  using C = nv::Node2VecConfig;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.noargs(Ids::encode, encode);
  r.noargs(Ids::loss_curve, computed_getter<Native, loss_curve>);
  r.method(Ids::save_artifact_json, save_artifact_json);
  r.noargs(Ids::to_artifact_json, to_artifact_json);
  r.method(Ids::load_artifact_json, load_artifact_json);
  r.getter(Ids::output_dim, member_getter<Native, &Native::encoder, &Encoder::config, &C::dim>);
  r.getter(Ids::node_count, computed_getter<Native, node_count>);
  r.getter(Ids::is_fitted, computed_getter<Native, is_fitted>);
  r.getter(Ids::config_seed, member_getter<Native, &Native::config, &C::seed>);
  r.getter(Ids::config_epochs, member_getter<Native, &Native::config, &C::epochs>);
  r.getter(Ids::config_learning_rate, member_getter<Native, &Native::config, &C::learning_rate>);
  r.getter(Ids::backend, member_getter<Native, &Native::encoder, &Encoder::backend,
                                       &accelerator::BackendSelection::selected>);
  r.getter(Ids::config_negative_samples, member_getter<Native, &Native::config, &C::negative_samples>);
  r.getter(Ids::config_p, member_getter<Native, &Native::config, &C::p>);
  r.getter(Ids::config_q, member_getter<Native, &Native::config, &C::q>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
