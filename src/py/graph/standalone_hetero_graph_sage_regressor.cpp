// The Python class StandaloneHeteroGraphSageRegressor over the heterogeneous
// GraphSAGE regressor.
#include <utility>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/regressor_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Trains the heterogeneous regressor on node features, typed edges and target rows. Two reads fill
// one input, the graph first and the row arguments second, and the core then fits the regressor
// held in the struct. The constructor, prediction, save and load come from the shared regressor
// bodies.
struct NativeHeteroGraphSageRegressor {
  neural::standalone::HeteroGraphSageRegressor regressor;
};
template <>
struct PyClass<NativeHeteroGraphSageRegressor> : TableClass<ids::StandaloneHeteroGraphSageRegressor> {};

namespace standalone_hetero_graph_sage_regressor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneHeteroGraphSageRegressor;
using Native = NativeHeteroGraphSageRegressor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::HeteroGraphSageRegressorFit input;
  VL_PY(read, call.read(Into{A::node_features, to_f32_rows, input.node_features},
                        Into{A::edges, to_typed_edges, input.edges}));
  VL_PY(rows, regressor::read_fit_rows<A>(call, input.rows, input.y));
  auto& r = (*n)->regressor;
  // r refers to the regressor inside the Python object, so a successful fit changes that object
  // itself and the call returns None.
  return regressor::run_fit([&] { return nsa::fit_graph_regressor(r, std::move(input)); });
}

}  // namespace
}  // namespace standalone_hetero_graph_sage_regressor

void register_standalone_hetero_graph_sage_regressor(Registrar& r) {
  using namespace standalone_hetero_graph_sage_regressor;
  // With no third argument, predict falls to predict_with_features, which takes fresh node
  // features and encodes them over the graph stored by fit.
  regressor::register_regressor<Native, Ids>(r, fit);
}

}  // namespace venlora::py
