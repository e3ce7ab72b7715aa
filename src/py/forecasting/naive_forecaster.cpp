// NaiveForecaster: repeats the last observed target; saved and loaded as a
// compact JSON artifact.
#include "py/forecasting/local_artifacts.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace naive_forecaster {
namespace {

using local::NaiveForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::NaiveForecaster_new;
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(checked, check_interval_levels(*levels));
  return into_py_object_of_type(NaiveForecaster{}, type);
}

}  // namespace
}  // namespace naive_forecaster

void register_naive_forecaster(Registrar& r) {
  using namespace naive_forecaster;
  using Ids = ids::NaiveForecaster;
  register_local_forecaster<NaiveForecaster, Ids>(r, construct);
  register_naive_artifacts<NaiveForecaster, Ids>(r);
}

}  // namespace venlora::py
