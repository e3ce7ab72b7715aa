// The Python class StandaloneNode2VecLinkPredictor over the Node2Vec link
// predictor.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "neural/standalone/link_predictor.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/link_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace nsa = neural::standalone;
using Node2VecLinkIds = ids::StandaloneNode2VecLinkPredictor;

struct NativeNode2VecLinkPredictor {
  nsa::Node2VecLinkPredictor predictor;
};
template <>
struct PyClass<NativeNode2VecLinkPredictor> : TableClass<Node2VecLinkIds> {};

namespace {

using Ids = Node2VecLinkIds;
using Native = NativeNode2VecLinkPredictor;

// Every argument converted in signature order, then the backend resolved
// for pair scoring and scalar-graph training, then the settings checked.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nsa::Node2VecLinkPredictor p;
  auto& c = p.config;
  std::optional<std::string> backend;
  VL_PY(read, call.read(Into{A::dim, to_u64, c.dim}, Into{A::walk_length, to_u64, c.walk_length},
                        Into{A::walks_per_node, to_u64, c.walks_per_node},
                        Into{A::window_size, to_u64, c.window_size}, Into{A::epochs, to_u64, c.epochs},
                        Into{A::learning_rate, to_f32, c.learning_rate},
                        Into{A::min_learning_rate, to_f32, c.min_learning_rate},
                        Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::p, to_f32, c.p},
                        Into{A::q, to_f32, c.q}, Into{A::seed, to_u64, c.seed},
                        Into{A::l2_regularization, to_f32, c.l2_regularization},
                        Into{A::normalize, to_bool, c.normalize}, Into{A::backend, to_text, backend}));
  VL_PY(made, nsa::create_link_predictor(std::move(p), backend));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  nsa::Node2VecLinkFit input;
  VL_PY(read, call.read(Into{A::node_count, to_u64, input.node_count}, Into{A::edges, to_pair_list, input.edges},
                        Into{A::edge_weights, to_f32_vector, input.edge_weights}));
  return link::run_fit(**n, std::move(input));
}

Outcome predict_scores(PyObject* self, const Call& call) {
  VL_PY(n, extract_ref<Native>(self));
  VL_PY(pairs, call.required(Ids::predict_scores_args::pairs, to_pair_list));
  const auto& p = (*n)->predictor;
  VL_PY(scores, detached_on_default_pool([&] { return nsa::predict_link_scores(p, *pairs); }));
  return to_py(*scores);
}

}  // namespace

void register_standalone_node2vec_link_predictor(Registrar& r) {
  link::register_predictor<Native, Ids>(r, construct, fit, predict_scores);
}

}  // namespace venlora::py
