// AutoKalmanForecaster: the local linear trend variances chosen from three
// grids on a per-series holdout; a grid left out or None takes the built-in one.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace auto_kalman_forecaster {
namespace {

using local::AutoKalmanForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoKalmanForecaster_new;
  VL_PY(level, call.optional(A::level_process_variance_grid, to_f64_list));
  VL_PY(trend, call.optional(A::trend_process_variance_grid, to_f64_list));
  VL_PY(observation, call.optional(A::observation_variance_grid, to_f64_list));
  VL_PY(window, call.optional(A::validation_window, to_u64));
  VL_PY(model, local::build_auto_kalman_config(level->value_or(local::kDefaultLevelVarianceGrid),
                                               trend->value_or(local::kDefaultTrendVarianceGrid),
                                               observation->value_or(local::kDefaultObservationVarianceGrid), *window));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace auto_kalman_forecaster

void register_auto_kalman_forecaster(Registrar& r) {
  using namespace auto_kalman_forecaster;
  using Ids = ids::AutoKalmanForecaster;
  register_local_forecaster<AutoKalmanForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
