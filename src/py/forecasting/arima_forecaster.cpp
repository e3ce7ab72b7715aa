// ArimaForecaster: one fixed-order ARIMA model per series.
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace arima_forecaster {
namespace {

using local::ArimaForecaster;

// Arguments are converted in the order p, d, q and the first failure ends the call, so a bad q is
// reported only when p and d are good. Omitted ones take the defaults held in A.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ArimaForecaster_new;
  VL_PY(p, call.with_default(A::p, to_u64));
  VL_PY(d, call.with_default(A::d, to_u64));
  VL_PY(q, call.with_default(A::q, to_u64));
  // create can fail too, and then no Python object is made.
  VL_PY(model, ArimaForecaster::create(*p, *d, *q));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace arima_forecaster

void register_arima_forecaster(Registrar& r) {
  using namespace arima_forecaster;
  using Ids = ids::ArimaForecaster;
  register_local_forecaster<ArimaForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
