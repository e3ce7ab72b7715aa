// LocalLevelKalmanForecaster: the local-level filter with fixed variances.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace {

using local::LocalLevelKalmanForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::LocalLevelKalmanForecaster_new;
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  auto model = LocalLevelKalmanForecaster::create(*level, *observation);
  if (!model) return std::unexpected(map_core_error(std::move(model.error())));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace

void register_local_level_kalman_forecaster(Registrar& r) {
  using Ids = ids::LocalLevelKalmanForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<LocalLevelKalmanForecaster, args::LocalLevelKalmanForecaster_fit::frame>);
  r.method(Ids::predict, local_predict<LocalLevelKalmanForecaster, args::LocalLevelKalmanForecaster_predict::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<LocalLevelKalmanForecaster>);
  r.klass(Ids::klass, class_entry_of<LocalLevelKalmanForecaster>());
}

}  // namespace venlora::py
