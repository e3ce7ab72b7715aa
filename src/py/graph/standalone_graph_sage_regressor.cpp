// The Python class StandaloneGraphSageRegressor over the GraphSAGE regressor.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/regressor_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace nsa = neural::standalone;
using GraphSageRegressorIds = ids::StandaloneGraphSageRegressor;

// Builds a GraphSAGE regressor from Python arguments and trains it on a graph. construct fills a
// default core regressor, whose encoder and booster settings are separate records, and lets the
// core check it. fit converts the graph and the target rows into one input and trains the held
// regressor in place.
struct NativeGraphSageRegressor {
  nsa::GraphSageRegressor regressor;
};
template <>
struct PyClass<NativeGraphSageRegressor> : TableClass<GraphSageRegressorIds> {};

namespace {

using Ids = GraphSageRegressorIds;
using Native = NativeGraphSageRegressor;

// Every argument converted in signature order, the encoder's backend
// selected, then the head's settings and the encoder checked.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nsa::GraphSageRegressor p;
  auto& c = p.config;
  auto& b = p.head.booster_config;
  std::optional<std::vector<std::uint64_t>> hidden;
  std::optional<std::string> backend;
  // Two rates are read into different records: learning_rate=0.01 goes to the encoder as a 32-bit
  // float, booster_learning_rate=0.1 to the head as a double.
  VL_PY(read, call.read(Into{A::input_dim, to_u64, p.input_dim}, Into{A::hidden_dims, to_u64_vector, hidden},
                        Into{A::epochs, to_u64, c.epochs}, Into{A::learning_rate, to_f32, c.learning_rate},
                        Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::seed, to_u64, c.seed},
                        Into{A::add_self_loop, to_bool, c.add_self_loop},
                        Into{A::l2_regularization, to_f32, c.l2_regularization},
                        Into{A::n_estimators, to_u64, b.n_estimators},
                        Into{A::booster_learning_rate, to_f64, b.learning_rate},
                        Into{A::max_depth, to_u64, b.max_depth}, Into{A::min_samples_leaf, to_u64, b.min_samples_leaf},
                        Into{A::min_gain, to_f64, b.min_gain}, Into{A::backend, to_text, backend}));
  // A given list replaces the default as a whole, so [64, 32] leaves exactly two entries; without
  // one the config keeps the list it started with.
  if (hidden) c.hidden_dims = std::move(*hidden);
  VL_PY(selection, graph_encoder_backend(backend));
  c.backend = std::move(*selection);
  // The same text serves twice: it has selected the encoder's backend above and now goes to the
  // head as text. When it is absent the head keeps the value its config started with.
  if (backend) b.backend = *backend;
  // c and b refer into p, so neither may be used after this move.
  VL_PY(made, nsa::create_graph_regressor(std::move(p)));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::GraphSageRegressorFit input;
  VL_PY(read, call.read(Into{A::node_features, to_f32_rows, input.node_features},
                        Into{A::edges, to_pair_list, input.edges}));
  VL_PY(rows, regressor::read_fit_rows<A>(call, input.rows, input.y));
  auto& r = (*n)->regressor;
  // input is captured by reference and moved from inside the lambda, so the work may run only once
  // and must end before fit returns.
  return regressor::run_fit([&] { return nsa::fit_graph_regressor(r, std::move(input)); });
}

}  // namespace

void register_standalone_graph_sage_regressor(Registrar& r) {
  regressor::register_regressor<Native, Ids>(r, construct, fit);
}

}  // namespace venlora::py
