// The Python class StandaloneGraphSageLinkPredictor over the homogeneous
// GraphSAGE link predictor.
#include <utility>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Gives the homogeneous link predictor its fit: node features and edge pairs are converted into
// one native input, which is moved into link::run_fit together with the object to train. The rest
// of the class is left to link::register_predictor, which gets only fit from here. The struct
// holds the core predictor by value, so the model lives as long as the struct.
struct NativeGraphSageLinkPredictor {
  neural::standalone::GraphSageLinkPredictor predictor;
};
template <>
struct PyClass<NativeGraphSageLinkPredictor> : TableClass<ids::StandaloneGraphSageLinkPredictor> {};

namespace standalone_graph_sage_link_predictor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneGraphSageLinkPredictor;
using Native = NativeGraphSageLinkPredictor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::GraphSageLinkFit input;
  // Both conversions finish before run_fit is called, so a bad argument returns its error with the
  // predictor untouched.
  VL_PY(read, call.read(Into{A::node_features, to_f32_rows, input.rows}, Into{A::edges, to_pair_list, input.edges}));
  return link::run_fit(**n, std::move(input));
}

}  // namespace
}  // namespace standalone_graph_sage_link_predictor

void register_standalone_graph_sage_link_predictor(Registrar& r) {
  using namespace standalone_graph_sage_link_predictor;
  link::register_predictor<Native, Ids>(r, fit);
}

}  // namespace venlora::py
