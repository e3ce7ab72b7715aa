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

namespace nsa = neural::standalone;
using HeteroRegressorIds = ids::StandaloneHeteroGraphSageRegressor;

struct NativeHeteroGraphSageRegressor {
  nsa::HeteroGraphSageRegressor regressor;
};
template <>
struct PyClass<NativeHeteroGraphSageRegressor> : TableClass<HeteroRegressorIds> {};

namespace {

using Ids = HeteroRegressorIds;
using Native = NativeHeteroGraphSageRegressor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::HeteroGraphSageRegressorFit input;
  VL_PY(read, call.read(Into{A::node_features, to_f32_rows, input.node_features},
                        Into{A::edges, to_typed_edges, input.edges}));
  VL_PY(rows, regressor::read_fit_rows<A>(call, input.rows, input.y));
  auto& r = (*n)->regressor;
  return regressor::run_fit([&] { return nsa::fit_graph_regressor(r, std::move(input)); });
}

}  // namespace

void register_standalone_hetero_graph_sage_regressor(Registrar& r) {
  regressor::register_graph_regressor<Native, Ids>(r, fit);
}

}  // namespace venlora::py
