// KalmanForecaster: the local linear trend filter with fixed variances.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace {

using local::KalmanForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::KalmanForecaster_new;
  VL_PY(level, call.with_default(A::level_process_variance, to_f64));
  VL_PY(trend, call.with_default(A::trend_process_variance, to_f64));
  VL_PY(observation, call.with_default(A::observation_variance, to_f64));
  auto model = KalmanForecaster::create({*level, *trend, *observation});
  if (!model) return std::unexpected(map_core_error(std::move(model.error())));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace

void register_kalman_forecaster(Registrar& r) {
  using Ids = ids::KalmanForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<KalmanForecaster, args::KalmanForecaster_fit::frame>);
  r.method(Ids::predict, local_predict<KalmanForecaster, args::KalmanForecaster_predict::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<KalmanForecaster>);
  r.klass(Ids::klass, class_entry_of<KalmanForecaster>());
}

}  // namespace venlora::py
