// The Python class StandaloneNeuralEmbeddingRegressor over the entity-
// embedding regressor.
#include <cstdint>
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

// Trains and queries a regressor keyed by entity ids instead of graph nodes. fit reads ids,
// targets and dense rows, and predict reads ids and dense rows; both pass them to the core as
// separate values, with no input record. Both bodies are registered with the shared constructor,
// save and load.
struct NativeNeuralEmbeddingRegressor {
  neural::standalone::NeuralEmbeddingRegressor regressor;
};
template <>
struct PyClass<NativeNeuralEmbeddingRegressor> : TableClass<ids::StandaloneNeuralEmbeddingRegressor> {};

namespace standalone_neural_embedding_regressor {
namespace {

namespace nsa = neural::standalone;
using Ids = ids::StandaloneNeuralEmbeddingRegressor;
using Native = NativeNeuralEmbeddingRegressor;

Outcome fit(PyObject* self, const Call& call) {
  using A = Ids::fit_args;
  VL_PY(n, extract_mut<Native>(self));
  // This local hides the namespace ids for the rest of the body, so argument names must go through
  // the alias A.
  std::vector<std::uint64_t> ids;
  std::vector<double> y;
  nsa::DenseRows dense;
  VL_PY(read, call.read(Into{A::ids, to_u64_vector, ids}, Into{A::y, to_f64_list, y},
                        Into{A::dense, to_dense_rows, dense}));
  auto& r = (*n)->regressor;
  // The vectors are captured by reference and not moved, so they must outlive the training;
  // run_fit returns only once the work has ended.
  return regressor::run_fit([&] { return nsa::fit_embedding_regressor(r, ids, y, dense); });
}

Outcome predict(PyObject* self, const Call& call) {
  using A = Ids::predict_args;
  VL_PY(n, extract_ref<Native>(self));
  std::vector<std::uint64_t> ids;
  nsa::DenseRows dense;
  VL_PY(read, call.read(Into{A::ids, to_u64_vector, ids}, Into{A::dense, to_dense_rows, dense}));
  // The const reference keeps prediction from changing the fitted regressor.
  const auto& r = (*n)->regressor;
  VL_PY(predictions, detached_on_default_pool([&] { return nsa::predict_embedding_regressor(r, ids, dense); }));
  return to_py(*predictions);
}

}  // namespace
}  // namespace standalone_neural_embedding_regressor

void register_standalone_neural_embedding_regressor(Registrar& r) {
  using namespace standalone_neural_embedding_regressor;
  // predict must be passed here: the default body reads node_features, an argument this prediction
  // does not take.
  regressor::register_regressor<Native, Ids>(r, fit, predict);
}

}  // namespace venlora::py
