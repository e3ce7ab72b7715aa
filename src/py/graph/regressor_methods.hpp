#pragma once
// The method bodies the five standalone regressor classes share: each class
// holds its core regressor in `regressor`; the core offers the same
// prediction checks, save and load operations for every kind.
#include <string>
#include <utility>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py::regressor {

namespace nsa = neural::standalone;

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

}  // namespace venlora::py::regressor
