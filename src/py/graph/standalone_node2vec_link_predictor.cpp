// The Python class StandaloneNode2VecLinkPredictor over the Node2Vec link
// predictor.
#include <utility>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

// Trains a link predictor from graph structure alone and scores node pairs with it. fit reads a
// node count, edge pairs and edge weights, with no feature rows, and hands them to link::run_fit.
// predict_scores then needs only the pairs, which it gives to the core with the held predictor.
// Both bodies go to link::register_predictor.
struct NativeNode2VecLinkPredictor {
  neural::standalone::Node2VecLinkPredictor predictor;
};
template <>
struct PyClass<NativeNode2VecLinkPredictor> : TableClass<ids::StandaloneNode2VecLinkPredictor> {};

namespace standalone_node2vec_link_predictor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneNode2VecLinkPredictor;
using Native = NativeNode2VecLinkPredictor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::Node2VecLinkFit input;
  VL_PY(read, call.read(Into{A::node_count, to_u64, input.node_count}, Into{A::edges, to_pair_list, input.edges},
                        Into{A::edge_weights, to_f64_list, input.edge_weights}));
  return link::run_fit(**n, std::move(input));
}

// Scoring takes no features or graph, so whatever it needs besides the pairs comes from the
// predictor itself.
Outcome predict_scores(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(pairs, call.required(Ids::predict_scores_args::pairs, to_pair_list));
  const auto& p = (*n)->predictor;
  // The pairs are native values by now, so the pooled work touches no Python object; to_py builds
  // the Python result after it returns.
  VL_PY(scores, detached_on_default_pool([&] { return nsa::predict_link_scores(p, *pairs); }));
  return to_py(*scores);
}

}  // namespace
}  // namespace standalone_node2vec_link_predictor

void register_standalone_node2vec_link_predictor(Registrar& r) {
  using namespace standalone_node2vec_link_predictor;
  link::register_predictor<Native, Ids>(r, fit, predict_scores);
}

}  // namespace venlora::py
