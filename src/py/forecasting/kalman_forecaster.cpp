// KalmanForecaster: the local linear trend filter with fixed variances.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace kalman_forecaster {
namespace {

using local::KalmanForecaster;

// The three variances are passed by position as level, trend, observation. As they share one type,
// a changed order would compile and silently give a different model. A rejected set surfaces as
// the error of create, before any Python object is made.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::KalmanForecaster_new;
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(trend, call.with_default(A::trend_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  VL_PY(model, KalmanForecaster::create({*level, *trend, *observation}));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace kalman_forecaster

void register_kalman_forecaster(Registrar& r) {
  using namespace kalman_forecaster;
  using Ids = ids::KalmanForecaster;
  // Apart from the constructor, nothing here is specific to this class.
  register_local_forecaster<KalmanForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
