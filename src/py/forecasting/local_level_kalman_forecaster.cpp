// LocalLevelKalmanForecaster: the local-level filter with fixed variances.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace local_level_kalman_forecaster {
namespace {

using local::LocalLevelKalmanForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::LocalLevelKalmanForecaster_new;
  // VL_PY returns early on an error, so when both arguments are bad the one for
  // level_process_variance is raised.
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  // No range is checked here; create decides which variances it accepts, and its error goes back
  // to Python.
  VL_PY(model, LocalLevelKalmanForecaster::create(*level, *observation));
  // type is handed on so that the object is built as the class Python asked for.
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace local_level_kalman_forecaster

void register_local_level_kalman_forecaster(Registrar& r) {
  using namespace local_level_kalman_forecaster;
  using Ids = ids::LocalLevelKalmanForecaster;
  register_local_forecaster<LocalLevelKalmanForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
