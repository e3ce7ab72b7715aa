// The Python class StandaloneNeuralEmbeddingRegressor over the entity-
// embedding regressor.
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/standalone/regressors.hpp"
#include "py/graph/convert.hpp"
#include "py/graph/regressor_methods.hpp"
#include "py/interface/graph.hpp"
#include "py/runtime/pool.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py {

namespace nsa = neural::standalone;
using EmbeddingRegressorIds = ids::StandaloneNeuralEmbeddingRegressor;

struct NativeNeuralEmbeddingRegressor {
  nsa::NeuralEmbeddingRegressor regressor;
};
template <>
struct PyClass<NativeNeuralEmbeddingRegressor> : TableClass<EmbeddingRegressorIds> {};

namespace {

using Ids = EmbeddingRegressorIds;
using Native = NativeNeuralEmbeddingRegressor;

// Every argument converted in signature order, the fallback text parsed,
// then dim and the head's settings checked. The backend text is kept as
// given; the trainer and the head resolve it at fit.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  nsa::NeuralEmbeddingRegressor p;
  auto& b = p.booster_config;
  std::string fallback;
  std::optional<std::string> backend;
  VL_PY(read, encoder_args::read(call,
                                 std::tuple{Into{A::dim, to_u64, p.dim}, Into{A::fallback, to_text, fallback},
                                            Into{A::random_state, to_u64, p.random_state},
                                            Into{A::support_prior_strength, to_f64, p.support_prior_strength}},
                                 regressor::head_fields<A>(b, A::learning_rate),
                                 std::tuple{Into{A::backend, to_text, backend}}));
  VL_PY(kind, parse_embedding_fallback(fallback, std::nullopt));
  p.fallback = *kind;
  if (backend) b.backend = *backend;
  VL_PY(made, nsa::create_embedding_regressor(std::move(p)));
  return into_py_object_of_type(Native{std::move(*made)}, type);
}

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  std::vector<std::uint64_t> ids;
  std::vector<double> y;
  nsa::DenseRows dense;
  VL_PY(read, call.read(Into{A::ids, to_u64_vector, ids}, Into{A::y, to_f64_list, y},
                        Into{A::dense, to_dense_rows, dense}));
  auto& r = (*n)->regressor;
  return regressor::run_fit([&] { return nsa::fit_embedding_regressor(r, ids, y, dense); });
}

Outcome predict(PyObject* self, const Call& call) {
  using A = Ids::predict_args;
  VL_PY(n, extract_ref<Native>(self));
  std::vector<std::uint64_t> ids;
  nsa::DenseRows dense;
  VL_PY(read, call.read(Into{A::ids, to_u64_vector, ids}, Into{A::dense, to_dense_rows, dense}));
  const auto& r = (*n)->regressor;
  VL_PY(predictions, detached_on_default_pool([&] { return nsa::predict_embedding_regressor(r, ids, dense); }));
  return to_py(*predictions);
}

}  // namespace

void register_standalone_neural_embedding_regressor(Registrar& r) {
  regressor::register_regressor<Native, Ids>(r, construct, fit, predict);
}

}  // namespace venlora::py
