// The graph neural operator's two deep_ functions: a prediction from JSON
// field texts (parsed while attached, run and written detached on owned
// copies, the steps' diffusions and the writing on the default pool) and the
// fixed synthetic benchmark (run attached).
#include <optional>
#include <string>
#include <vector>

#include "neural/operator/benchmark.hpp"
#include "neural/operator/operator_json.hpp"
#include "py/interface/deep.hpp"
#include "py/neural/errors.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/interruptible.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace graph_operator_functions {
namespace {

namespace go = neural::graph_operator;

// A (source, target, weight) tuple.
PyResult<go::OperatorEdge> to_operator_edge(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(source, to_u64((*items)[0]));
  VL_PY(target, to_u64((*items)[1]));
  VL_PY(weight, to_f64((*items)[2]));
  return go::OperatorEdge{*source, *target, *weight};
}

PyResult<std::vector<go::OperatorEdge>> to_operator_edges(PyObject* o) { return to_list(o, to_operator_edge); }

Outcome body_deep_graph_neural_operator_predict_value(PyObject*, const Call& call) {
  using A = args::deep_graph_neural_operator_predict_value;
  std::string field_text, coordinates_text, exogenous_text;
  std::vector<go::OperatorEdge> edges;
  double smoothing = 0.0, coordinate_scale = 0.0;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::field_values_json, to_text, field_text},
                        Into{A::coordinates_json, to_text, coordinates_text}, Into{A::edges, to_operator_edges, edges},
                        Into{A::exogenous_fields_json, to_text, exogenous_text},
                        Into{A::smoothing, to_f64, smoothing}, Into{A::coordinate_scale, to_f64, coordinate_scale},
                        Into{A::backend, to_text, backend}));
  // In this order; a text after the first that fails is not read.
  VL_PY(field, go::parse_field_matrix_json(field_text));
  VL_PY(coordinates, go::parse_field_matrix_json(coordinates_text));
  VL_PY(exogenous, go::parse_field_matrix_json(exogenous_text));
  // Ctrl-C stops the run after the diffusion or between batches of written rows.
  VL_PY(run, interruptible_pooled_run(parallel::default_thread_count(), [&] {
          return go::graph_neural_operator_predict_json(*field, *coordinates, edges, *exogenous, smoothing,
                                                        coordinate_scale, backend);
        }));
  VL_PY(text, std::move(*run));
  return new_str(*text);
}

Outcome body_deep_neural_operator_synthetic_benchmark_value(PyObject*) {
  VL_PY(text, go::run_deep_neural_operator_synthetic_benchmark_value());
  return new_str(*text);
}

}  // namespace
}  // namespace graph_operator_functions

void register_graph_operator(Registrar& r) {
  using namespace graph_operator_functions;
  r.function(ids::deep_graph_neural_operator_predict_value, body_deep_graph_neural_operator_predict_value);
  r.function(ids::deep_neural_operator_synthetic_benchmark_value, body_deep_neural_operator_synthetic_benchmark_value);
}

}  // namespace venlora::py
