// The Python class StandaloneHinSageLinkPredictor over the HinSAGE link
// predictor.
#include <utility>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Gives the HinSAGE link predictor its fit, which takes a type for each node besides the features
// and typed edges. The converted values travel in one native input to link::run_fit, and
// link::register_predictor ties that fit to the class.
struct NativeHinSageLinkPredictor {
  neural::standalone::HinSageLinkPredictor predictor;
};
template <>
struct PyClass<NativeHinSageLinkPredictor> : TableClass<ids::StandaloneHinSageLinkPredictor> {};

namespace standalone_hin_sage_link_predictor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneHinSageLinkPredictor;
using Native = NativeHinSageLinkPredictor;

// The object is extracted for writing first, so a self of the wrong kind is reported before any
// argument is looked at.
Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::HinSageLinkFit input;
  // node_types is read between the features and the edges; if both it and edges are bad, the error
  // for node_types is the one returned.
  VL_PY(read, call.read(Into{A::node_features, to_f32_rows, input.rows},
                        Into{A::node_types, to_u64_vector, input.node_types},
                        Into{A::edges, to_typed_edges, input.edges}));
  return link::run_fit(**n, std::move(input));
}

}  // namespace
}  // namespace standalone_hin_sage_link_predictor

void register_standalone_hin_sage_link_predictor(Registrar& r) {
  using namespace standalone_hin_sage_link_predictor;
  link::register_predictor<Native, Ids>(r, fit);
}

}  // namespace venlora::py
