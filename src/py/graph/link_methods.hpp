#pragma once
// The bodies the four link-predictor classes share: each class holds
// its core predictor in `predictor`, and the core offers the same fit,
// scoring, save and load operations for every kind.
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/encoder_args.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py::link {

namespace nsa = neural::standalone;

// Every argument converted in signature order (the encoder's settings, then
// backend); then the core resolves the backend (for pair scoring, and for
// Node2Vec's scalar-graph training), checks its pair scoring and initialises
// the encoder from the seed (checking a HinSAGE schema; Node2Vec checking
// its settings).
template <class Native, class Ids>
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = typename Ids::new_args;
  decltype(Native::predictor) p;
  encoder_args::Lists lists;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call, encoder_args::of_record<A>(p, lists),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  lists.settle(p.config);
  VL_PY(made, nsa::create_link_predictor(std::move(p), backend));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

// The fit runs on the default pool with the interpreter released; the core
// replaces the encoder and the training graph only when it succeeded, and
// Ctrl-C stops the training at the next epoch.
template <class Native, class Fit>
Outcome run_fit(Native& n, Fit input) {
  VL_PY(outcome, interruptible_pooled_run(parallel::default_thread_count(), [&] {
    return nsa::fit_link_predictor(n.predictor, std::move(input));
  }));
  VL_PY(done, std::move(*outcome));
  return none();
}

// GraphSAGE family: the rows given now encoded over the stored graph.
template <class Native, class Ids>
Outcome predict_scores(PyObject* self, const Call& call) {
  using A = typename Ids::predict_scores_args;
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(rows, call.required(A::node_features, to_f32_rows));
  VL_PY(pairs, call.required(A::pairs, to_pair_list));
  const auto& p = (*n)->predictor;
  VL_PY(scores, detached_on_default_pool([&] { return nsa::predict_link_scores(p, *rows, *pairs); }));
  return to_py(*scores);
}

template <class Native, class Ids>
Outcome save_artifact_json(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(path, call.required(Ids::save_artifact_json_args::path, to_text_path));
  const auto& p = (*n)->predictor;
  VL_PY(saved, detached([&] { return nsa::save_link_predictor(p, *path); }));
  return none();
}

// Always the class of Native, whatever class the method is called on.
template <class Native, class Ids>
Outcome load_artifact_json(PyObject*, const Call& call) {
  using P = decltype(Native::predictor);
  VL_PY(path, call.required(Ids::load_artifact_json_args::path, to_text_path));
  VL_PY(predictor, detached([&] { return nsa::load_link_predictor<P>(*path); }));
  return into_py_object(Native{std::move(*predictor)});
}

template <class Native>
std::string backend(const Native& n) {
  return nsa::link_backend(n.predictor).selected;
}

// A predictor class: its own fit and scoring, and the constructor, save,
// load and backend bodies every kind shares.
template <class Native, class Ids>
void register_predictor(Registrar& r, MethodBody fit, MethodBody predict = predict_scores<Native, Ids>) {
  r.constructor(Ids::constructor, construct<Native, Ids>);
  r.method(Ids::fit, fit);
  r.method(Ids::predict_scores, predict);
  r.method(Ids::save_artifact_json, save_artifact_json<Native, Ids>);
  r.method(Ids::load_artifact_json, load_artifact_json<Native, Ids>);
  r.getter(Ids::backend, computed_getter<Native, backend<Native>>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py::link
