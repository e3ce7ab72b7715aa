// ThetaForecaster: the theta method with one theta, alpha and optional
// seasonal adjustment.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace theta_forecaster {
namespace {

using local::ThetaForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ThetaForecaster_new;
  VL_PY(theta, call.with_default(A::theta, to_f64));
  VL_PY(alpha, call.with_default(A::alpha, to_f64));
  VL_PY(season_length, call.optional(A::season_length, to_u64));
  VL_PY(seasonality, call.optional(A::seasonality, to_text));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  // A rejected level ends construction here, before the season is parsed. The model below is
  // created from theta, alpha and the season.
  VL_PY(checked, check_interval_levels(*levels));
  // Length and seasonality are interpreted together and yield one season value; either may arrive
  // as an empty optional when the caller left it out.
  VL_PY(season, parse_theta_seasonality(*season_length, *seasonality));
  VL_PY(model, ThetaForecaster::create(*theta, *alpha, *season));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace theta_forecaster

void register_theta_forecaster(Registrar& r) {
  using namespace theta_forecaster;
  using Ids = ids::ThetaForecaster;
  // The shared template does the registration for the class; the constructor body is the part
  // supplied from here.
  register_local_forecaster<ThetaForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
