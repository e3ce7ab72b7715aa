// The Python class StandaloneHeteroGraphSageLinkPredictor over the
// heterogeneous GraphSAGE link predictor.
#include <utility>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Gives the heterogeneous link predictor its fit, the one method body written for this class. The
// node features and typed edges are gathered in a native input that link::run_fit takes over,
// along with the native object found behind self. Registration passes that fit to
// link::register_predictor.
struct NativeHeteroGraphSageLinkPredictor {
  neural::standalone::HeteroGraphSageLinkPredictor predictor;
};
template <>
struct PyClass<NativeHeteroGraphSageLinkPredictor> : TableClass<ids::StandaloneHeteroGraphSageLinkPredictor> {};

namespace standalone_hetero_graph_sage_link_predictor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneHeteroGraphSageLinkPredictor;
using Native = NativeHeteroGraphSageLinkPredictor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::HeteroGraphSageLinkFit input;
  // Edges go through to_typed_edges, not the to_pair_list of the homogeneous predictor, so the two
  // fits do not accept edges through the same converter.
  VL_PY(read,
        call.read(Into{A::node_features, to_f32_rows, input.rows}, Into{A::edges, to_typed_edges, input.edges}));
  // The double dereference passes the whole native struct, not its predictor member; input is
  // given away and must not be read afterwards.
  return link::run_fit(**n, std::move(input));
}

}  // namespace
}  // namespace standalone_hetero_graph_sage_link_predictor

void register_standalone_hetero_graph_sage_link_predictor(Registrar& r) {
  using namespace standalone_hetero_graph_sage_link_predictor;
  link::register_predictor<Native, Ids>(r, fit);
}

}  // namespace venlora::py
