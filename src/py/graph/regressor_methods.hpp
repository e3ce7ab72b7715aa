#pragma once
// The bodies the five standalone regressor classes share: each class
// holds its core regressor in `regressor`; the core offers the same
// creation checks, prediction checks, save and load operations for every
// kind, so the constructor is one course with a table of steps per kind.
#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/encoder_args.hpp"
#include "py/runtime/args.hpp"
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

// What sets the kinds' constructors apart, read in one course by
// construct_regressor below. A graph regressor: the encoder's settings and
// the sizes it keeps, then the head's with `booster_learning_rate` for the
// booster's rate (the encoder's is `learning_rate`); the list settings given
// move in, then the GraphSAGE family selects the encoder's backend from the
// backend text.
struct GraphRegressorSteps {
  encoder_args::Lists lists;

  template <class P>
  static auto& booster_config(P& p) {
    return p.head.booster_config;
  }
  template <class A, class P>
  auto encoder_fields(P& p) {
    return encoder_args::of_record<A>(p, lists);
  }
  template <class A>
  static constexpr auto booster_learning_rate() {
    return A::booster_learning_rate;
  }
  template <class P>
  PyResult<void> settle(P& p, const std::optional<std::string>& backend) {
    lists.settle(p.config);
    if constexpr (!std::same_as<decltype(p.config), neural::node2vec::Node2VecConfig>) {
      VL_PY(selection, graph_encoder_backend(backend));
      p.config.backend = std::move(*selection);
    }
    return {};
  }
  template <class P>
  static neural::NeuralResult<P> create(P p) {
    return nsa::create_graph_regressor(std::move(p));
  }
};

// The entity-embedding regressor: dim, fallback, random_state and
// support_prior_strength, then the head's with `learning_rate`; the fallback
// text parsed (parent_cell refused, as there is no resolution to give).
struct EmbeddingRegressorSteps {
  std::string fallback;

  static auto& booster_config(nsa::NeuralEmbeddingRegressor& p) { return p.booster_config; }
  template <class A>
  auto encoder_fields(nsa::NeuralEmbeddingRegressor& p) {
    return std::tuple{Into{A::dim, to_u64, p.dim}, Into{A::fallback, to_text, fallback},
                      Into{A::random_state, to_u64, p.random_state},
                      Into{A::support_prior_strength, to_f64, p.support_prior_strength}};
  }
  template <class A>
  static constexpr auto booster_learning_rate() {
    return A::learning_rate;
  }
  PyResult<void> settle(nsa::NeuralEmbeddingRegressor& p, const std::optional<std::string>&) {
    VL_PY(kind, parse_embedding_fallback(fallback, std::nullopt));
    p.fallback = *kind;
    return {};
  }
  static neural::NeuralResult<nsa::NeuralEmbeddingRegressor> create(nsa::NeuralEmbeddingRegressor p) {
    return nsa::create_embedding_regressor(std::move(p));
  }
};

template <class P>
using ConstructorSteps =
    std::conditional_t<std::same_as<P, nsa::NeuralEmbeddingRegressor>, EmbeddingRegressorSteps, GraphRegressorSteps>;

// Every regressor's constructor. Every argument converted in signature order
// (the encoder's settings, the head's, backend); then the kind's own step
// (above); then the backend text, kept as given, goes to the head; then the
// core checks the head's settings (the embedding regressor: dim first) and
// initialises a graph encoder from the seed (checking a HinSAGE schema;
// Node2Vec resolving the head's backend text for scalar-graph training).
// The embedding trainer and head resolve the text at fit.
template <class Native, class Ids>
Outcome construct_regressor(PyTypeObject* type, const Call& call) {
  using A = typename Ids::new_args;
  using P = decltype(Native::regressor);
  P p;
  ConstructorSteps<P> steps;
  auto& b = steps.booster_config(p);
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, steps.template encoder_fields<A>(p),
                                 head_fields<A>(b, steps.template booster_learning_rate<A>()),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  VL_PY(settled, steps.settle(p, backend));
  if (backend) b.backend = *backend;
  VL_PY(made, steps.create(std::move(p)));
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

// A regressor class: its own fit and, for Node2Vec and the embedding
// regressor, its own prediction; the constructor, save, load and backend
// bodies every kind shares.
template <class Native, class Ids>
void register_regressor(Registrar& r, MethodBody fit, MethodBody predict = predict_with_features<Native, Ids>) {
  r.constructor(Ids::constructor, construct_regressor<Native, Ids>);
  r.method(Ids::fit, fit);
  r.method(Ids::predict, predict);
  r.method(Ids::save_artifact_json, save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, load_artifact_json<Native, Ids>);
  r.getter(Ids::backend, computed_getter<Native, backend<Native>>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py::regressor
