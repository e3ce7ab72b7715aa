// AutoARIMAForecaster: searches ARIMA orders up to the bounds on a holdout and
// keeps the best stable one.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace auto_arima_forecaster {
namespace {

using local::AutoARIMAForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoARIMAForecaster_new;
  VL_PY(max_p, call.with_default(A::max_p, to_u64));
  VL_PY(max_d, call.with_default(A::max_d, to_u64));
  VL_PY(max_q, call.with_default(A::max_q, to_u64));
  VL_PY(model, AutoARIMAForecaster::create(*max_p, *max_d, *max_q));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace auto_arima_forecaster

void register_auto_arima_forecaster(Registrar& r) {
  using namespace auto_arima_forecaster;
  using Ids = ids::AutoARIMAForecaster;
  register_local_forecaster<AutoARIMAForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
