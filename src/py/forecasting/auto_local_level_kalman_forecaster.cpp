// AutoLocalLevelKalmanForecaster: the local-level variances chosen from two
// grids on a per-series holdout.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace auto_local_level_kalman_forecaster {
namespace {

using local::AutoLocalLevelKalmanForecaster;

// The variance grids and the window are all optional here; conversions run in this order and the
// first that fails returns its error before a model is built.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoLocalLevelKalmanForecaster_new;
  VL_PY(level, call.optional(A::level_process_variance_grid, to_f64_list));
  VL_PY(observation, call.optional(A::observation_variance_grid, to_f64_list));
  VL_PY(window, call.optional(A::validation_window, to_u64));
  // value_or replaces an absent grid only: an empty list given by the caller is kept and reaches
  // the builder as an empty grid. The window has no default here, so its absence is passed on.
  VL_PY(model, local::build_auto_local_level_kalman_config(
      level->value_or(local::kDefaultLevelVarianceGrid), observation->value_or(local::kDefaultObservationVarianceGrid),
      *window));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace auto_local_level_kalman_forecaster

void register_auto_local_level_kalman_forecaster(Registrar& r) {
  using namespace auto_local_level_kalman_forecaster;
  using Ids = ids::AutoLocalLevelKalmanForecaster;
  // The bodies are registered one by one, with the argument descriptors of fit and predict as
  // template parameters, so a renamed argument changes the instantiation here.
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<AutoLocalLevelKalmanForecaster, Ids::fit_args::frame>);
  r.method(Ids::predict,
           local_predict<AutoLocalLevelKalmanForecaster, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<AutoLocalLevelKalmanForecaster>);
  r.klass(Ids::klass, class_entry_of<AutoLocalLevelKalmanForecaster>());
}

}  // namespace venlora::py
