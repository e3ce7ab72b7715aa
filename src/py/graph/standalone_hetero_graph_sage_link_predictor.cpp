// The Python class StandaloneHeteroGraphSageLinkPredictor over the
// heterogeneous GraphSAGE link predictor.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace nsa = neural::standalone;
using HeteroLinkIds = ids::StandaloneHeteroGraphSageLinkPredictor;

struct NativeHeteroGraphSageLinkPredictor {
  nsa::HeteroGraphSageLinkPredictor predictor;
};
template <>
struct PyClass<NativeHeteroGraphSageLinkPredictor> : TableClass<HeteroLinkIds> {};

namespace {

using Ids = HeteroLinkIds;
using Native = NativeHeteroGraphSageLinkPredictor;

// Every argument converted in signature order, then the backend resolved,
// its pair scoring checked and the encoder initialised from the seed.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nsa::HeteroGraphSageLinkPredictor p;
  auto& c = p.config;
  std::optional<std::vector<std::uint64_t>> hidden;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::input_dim, to_u64, p.input_dim}, Into{A::relation_count, to_u64, p.relation_count},
                        Into{A::hidden_dims, to_u64_vector, hidden}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f32, c.learning_rate},
                        Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::seed, to_u64, c.seed},
                        Into{A::l2_regularization, to_f32, c.l2_regularization},
                        Into{A::backend, to_text, backend}));
  if (hidden) c.hidden_dims = std::move(*hidden);
  VL_PY(made, nsa::create_link_predictor(std::move(p), backend));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::HeteroGraphSageLinkFit input;
  VL_PY(read,
        call.read(Into{A::node_features, to_f32_rows, input.rows}, Into{A::edges, to_typed_edges, input.edges}));
  return link::run_fit(**n, std::move(input));
}

}  // namespace

void register_standalone_hetero_graph_sage_link_predictor(Registrar& r) {
  link::register_predictor<Native, Ids>(r, construct, fit);
}

}  // namespace venlora::py
