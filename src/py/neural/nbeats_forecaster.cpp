// NBeatsForecaster: the window model on raw scaled windows.
#include "neural/forecasting/nbeats/nbeats.hpp"
#include "py/interface/neural.hpp"
#include "py/neural/window_forecasters.hpp"

namespace venlora::py {

// Links the model type to its id table. The specialisation has to come before code that
// instantiates PyClass for this type.
template <>
struct PyClass<neural::NBeatsForecaster> : TableClass<ids::NBeatsForecaster> {};

namespace nbeats_forecaster {
namespace {

using Ids = ids::NBeatsForecaster;

// Every argument converted first, then the backend, then the settings checks.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = Ids::new_args;
  WindowArgs a;
  VL_PY(read, call.read(Into{A::input_size, to_u64, a.input_size}, Into{A::hidden_size, to_u64, a.hidden_size},
                        Into{A::epochs, to_u64, a.epochs}, Into{A::learning_rate, to_f64, a.learning_rate},
                        Into{A::backend, to_text, a.backend}));
  // Runs before create, so a call with both an unknown backend and a rejected input_size reports
  // the backend.
  VL_PY(backend, select_window_backend(a.backend));
  VL_PY(model, neural::NBeatsForecaster::create(std::move(*backend), a.input_size, a.hidden_size, a.epochs,
                                                a.learning_rate));
  // Uses the type Python passed in, so constructing a subclass gives an instance of that subclass.
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace nbeats_forecaster

void register_nbeats_forecaster(Registrar& r) {
  using namespace nbeats_forecaster;
  // The shared template does the registering; this class supplies its model type, ids, kind and
  // constructor.
  register_window_forecaster<neural::NBeatsForecaster, Ids, neural::kNBeatsKind>(r, construct);
}

}  // namespace venlora::py
