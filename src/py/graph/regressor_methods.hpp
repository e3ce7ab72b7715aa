#pragma once
// The bodies the five standalone regressor classes share: each class
// holds its core regressor in `regressor`; the core offers the same
// prediction checks, save and load operations for every kind.
#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/encoder_args.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py::regressor {

namespace nsa = neural::standalone;

// The head's settings among the constructor arguments, in signature order;
// `learning_rate` is the argument that names the booster's rate.
template <class A, class Rate>
auto head_fields(nsa::StandaloneBoosterConfig& b, Rate learning_rate) {
  return std::tuple{Into{A::n_estimators, to_u64, b.n_estimators}, Into{learning_rate, to_f64, b.learning_rate},
                    Into{A::max_depth, to_u64, b.max_depth}, Into{A::min_samples_leaf, to_u64, b.min_samples_leaf},
                    Into{A::min_gain, to_f64, b.min_gain}};
}

// The graph regressors' constructor. Every argument converted in signature
// order (the encoder's settings, the head's, backend); the GraphSAGE family
// then selects the encoder's backend; then the core checks the head's
// settings and initialises the encoder from the seed (checking a HinSAGE
// schema; Node2Vec resolving the head's backend text for scalar-graph
// training).
template <class Native, class Ids>
Outcome construct_graph_regressor(PyTypeObject* type, const Call& call) {
  using A = typename Ids::new_args;
  decltype(Native::regressor) p;
  auto& b = p.head.booster_config;
  encoder_args::Lists lists;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, encoder_args::of_record<A>(p, lists),
                                 head_fields<A>(b, A::booster_learning_rate),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  lists.settle(p.config);
  if constexpr (!std::same_as<decltype(p.config), neural::node2vec::Node2VecConfig>) {
    VL_PY(selection, graph_encoder_backend(backend));
    p.config.backend = std::move(*selection);
  }
  if (backend) b.backend = *backend;
  VL_PY(made, nsa::create_graph_regressor(std::move(p)));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

// The row arguments every graph regressor's fit takes after its graph:
// row_nodes, y, row_targets and dense, in that order.
template <class A>
PyResult<void> read_fit_rows(const Call& call, nsa::RegressionRows& rows, std::vector<double>& y) {
  return call.read(Into{A::row_nodes, to_u64_vector, rows.row_nodes}, Into{A::y, to_f64_list, y},
                   Into{A::row_targets, to_u64_vector, rows.row_targets}, Into{A::dense, to_dense_rows, rows.dense});
}

template <class A>
PyResult<nsa::RegressionRows> read_predict_rows(const Call& call) {
  nsa::RegressionRows rows;
  VL_PY(read, call.read(Into{A::row_nodes, to_u64_vector, rows.row_nodes},
                        Into{A::row_targets, to_u64_vector, rows.row_targets},
                        Into{A::dense, to_dense_rows, rows.dense}));
  return rows;
}

// The fit runs on the default pool with the interpreter released; the core
// installs the new state only when it all succeeded, and Ctrl-C stops the
// training at its next check point.
template <class Work>
Outcome run_fit(Work&& work) {
  VL_PY(outcome, interruptible_pooled_run(parallel::default_thread_count(), work));
  VL_PY(done, std::move(*outcome));
  return none();
}

// GraphSAGE family: the features given now encoded over the stored graph.
template <class Native, class Ids>
Outcome predict_with_features(PyObject* self, const Call& call) {
  using A = typename Ids::predict_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(features, call.required(A::node_features, to_f32_rows));
  VL_PY(rows, read_predict_rows<A>(call));
  const auto& r = (*n)->regressor;
  VL_PY(predictions, detached_on_default_pool([&] { return nsa::predict_graph_regressor(r, *features, *rows); }));
  return to_py(*predictions);
}

template <class Native, class Ids>
Outcome save_artifact_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::save_artifact_json_args::path, to_text_path));
  const auto& r = (*n)->regressor;
  VL_PY(saved, detached([&] { return nsa::save_regressor(r, *path); }));
  return none();
}

// Always the class of Native, whatever class the method is called on.
template <class Native, class Ids>
Outcome load_artifact_json(PyObject*, const Call& call) {
  using R = decltype(Native::regressor);
  VL_PY(path, call.required(Ids::load_artifact_json_args::path, to_text_path));
  VL_PY(regressor, detached([&] { return nsa::load_regressor<R>(*path); }));
  return into_py_object(Native{std::move(*regressor)});
}

template <class Native>
std::string backend(const Native& n) {
  if constexpr (requires { n.regressor.head; })
    return n.regressor.head.booster_config.backend;
  else
    return n.regressor.booster_config.backend;
}

// A regressor class: its own constructor, fit and prediction, and the save,
// load and backend bodies every kind shares.
template <class Native, class Ids>
void register_regressor(Registrar& r, ConstructorBody construct, MethodBody fit,
                        MethodBody predict = predict_with_features<Native, Ids>) {
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, fit);
  r.method(Ids::predict, predict);
  r.method(Ids::save_artifact_json, save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, load_artifact_json<Native, Ids>);
  r.getter(Ids::backend, computed_getter<Native, backend<Native>>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

// A graph regressor class: the shared constructor, its own fit and, for
// Node2Vec, its own prediction.
template <class Native, class Ids>
void register_graph_regressor(Registrar& r, MethodBody fit, MethodBody predict = predict_with_features<Native, Ids>) {
  register_regressor<Native, Ids>(r, construct_graph_regressor<Native, Ids>, fit, predict);
}

}  // namespace venlora::py::regressor
