// The Python class StandaloneNode2VecRegressor over the Node2Vec regressor.
#include <utility>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/regressor_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Trains a regressor on a graph given by node count, edges and weights, then predicts for rows
// that name their nodes. fit fills one input in three reads and lets the core train the held
// regressor. predict reads only the row arguments, since there are no node features to encode
// anew.
struct NativeNode2VecRegressor {
  neural::standalone::Node2VecRegressor regressor;
};
template <>
struct PyClass<NativeNode2VecRegressor> : TableClass<ids::StandaloneNode2VecRegressor> {};

namespace standalone_node2vec_regressor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneNode2VecRegressor;
using Native = NativeNode2VecRegressor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::Node2VecRegressorFit input;
  VL_PY(read, call.read(Into{A::node_count, to_u64, input.node_count}, Into{A::edges, to_pair_list, input.edges}));
  VL_PY(rows, regressor::read_fit_rows<A>(call, input.rows, input.y));
  // The weights are read after the row arguments, apart from the edges they belong to, which keeps
  // conversion in signature order: a bad y is reported before bad weights.
  VL_PY(weights, call.read(Into{A::edge_weights, to_f64_list, input.edge_weights}));
  auto& r = (*n)->regressor;
  return regressor::run_fit([&] { return nsa::fit_graph_regressor(r, std::move(input)); });
}

Outcome predict(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  // The shared reader takes row_nodes, row_targets and dense; it has no y, which only fit reads.
  VL_PY(rows, regressor::read_predict_rows<Ids::predict_args>(call));
  const auto& r = (*n)->regressor;
  VL_PY(predictions, detached_on_default_pool([&] { return nsa::predict_graph_regressor(r, *rows); }));
  return to_py(*predictions);
}

}  // namespace
}  // namespace standalone_node2vec_regressor

void register_standalone_node2vec_regressor(Registrar& r) {
  using namespace standalone_node2vec_regressor;
  // The explicit predict replaces the default body, which would ask for node_features.
  regressor::register_regressor<Native, Ids>(r, fit, predict);
}

}  // namespace venlora::py
