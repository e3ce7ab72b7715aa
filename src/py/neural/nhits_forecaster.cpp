// NHiTSForecaster: the window model on mean-pooled scaled windows.
#include "neural/forecasting/nhits/nhits.hpp"
#include "py/interface/neural.hpp"
#include "py/neural/window_forecasters.hpp"

namespace venlora::py {

// Ties the native forecaster to its table in ids, so class_entry_of and into_py_object_of_type can
// be used with this type.
template <>
struct PyClass<neural::NHiTSForecaster> : TableClass<ids::NHiTSForecaster> {};

namespace nhits_forecaster {
namespace {

using Ids = ids::NHiTSForecaster;

// Every argument converted first, then the backend, then the settings checks.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  WindowArgs a;
  // Conversion fills the plain struct and no model exists yet, so a bad argument ends the call
  // before a backend is looked up.
  VL_PY(read, call.read(Into{A::input_size, to_u64, a.input_size}, Into{A::hidden_size, to_u64, a.hidden_size},
                        Into{A::epochs, to_u64, a.epochs}, Into{A::learning_rate, to_f64, a.learning_rate},
                        Into{A::pooling_size, to_u64, a.pooling_size}, Into{A::backend, to_text, a.backend}));
  // Runs before create because the model takes ownership of the selected backend, which is moved
  // in and must not be read afterwards.
  VL_PY(backend, select_window_backend(a.backend));
  VL_PY(model, neural::NHiTSForecaster::create(std::move(*backend), a.input_size, a.hidden_size, a.epochs,
                                               a.learning_rate, a.pooling_size));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace nhits_forecaster

void register_nhits_forecaster(Registrar& r) {
  using namespace nhits_forecaster;
  // The kind is a template argument, so fit and predict are compiled with the same kNHiTSKind and
  // cannot disagree about the network they handle.
  register_window_forecaster<neural::NHiTSForecaster, Ids, neural::kNHiTSKind>(r, construct);
}

}  // namespace venlora::py
