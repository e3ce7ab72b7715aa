// The Python class StandaloneNode2VecRegressor over the Node2Vec regressor.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/regressor_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace nsa = neural::standalone;
using Node2VecRegressorIds = ids::StandaloneNode2VecRegressor;

struct NativeNode2VecRegressor {
  nsa::Node2VecRegressor regressor;
};
template <>
struct PyClass<NativeNode2VecRegressor> : TableClass<Node2VecRegressorIds> {};

namespace {

using Ids = Node2VecRegressorIds;
using Native = NativeNode2VecRegressor;

// Every argument converted in signature order, then the head's settings
// checked, then the encoder's, which resolves the head's backend text for
// scalar-graph training.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nsa::Node2VecRegressor p;
  auto& c = p.config;
  auto& b = p.head.booster_config;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::dim, to_u64, c.dim}, Into{A::walk_length, to_u64, c.walk_length},
                        Into{A::walks_per_node, to_u64, c.walks_per_node},
                        Into{A::window_size, to_u64, c.window_size}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f32, c.learning_rate},
                        Into{A::min_learning_rate, to_f32, c.min_learning_rate},
                        Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::p, to_f32, c.p},
                        Into{A::q, to_f32, c.q}, Into{A::seed, to_u64, c.seed},
                        Into{A::l2_regularization, to_f32, c.l2_regularization},
                        Into{A::normalize, to_bool, c.normalize}, Into{A::n_estimators, to_u64, b.n_estimators},
                        Into{A::booster_learning_rate, to_f64, b.learning_rate},
                        Into{A::max_depth, to_u64, b.max_depth}, Into{A::min_samples_leaf, to_u64, b.min_samples_leaf},
                        Into{A::min_gain, to_f64, b.min_gain}, Into{A::backend, to_text, backend}));
  if (backend) b.backend = *backend;
  VL_PY(made, nsa::create_graph_regressor(std::move(p)));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::Node2VecRegressorFit input;
  VL_PY(read, call.read(Into{A::node_count, to_u64, input.node_count}, Into{A::edges, to_pair_list, input.edges}));
  VL_PY(rows, regressor::read_fit_rows<A>(call, input.rows, input.y));
  VL_PY(weights, call.read(Into{A::edge_weights, to_f32_vector, input.edge_weights}));
  auto& r = (*n)->regressor;
  return regressor::run_fit([&] { return nsa::fit_graph_regressor(r, std::move(input)); });
}

Outcome predict(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(rows, regressor::read_predict_rows<Ids::predict_args>(call));
  const auto& r = (*n)->regressor;
  VL_PY(predictions, detached_on_default_pool([&] { return nsa::predict_graph_regressor(r, *rows); }));
  return to_py(*predictions);
}

}  // namespace

void register_standalone_node2vec_regressor(Registrar& r) {
  regressor::register_regressor<Native, Ids>(r, construct, fit, predict);
}

}  // namespace venlora::py
