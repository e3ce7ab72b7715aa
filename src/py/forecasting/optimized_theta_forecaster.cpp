// OptimizedThetaForecaster: chooses theta and alpha from two grids on a
// holdout and refits the winner.
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace optimized_theta_forecaster {
namespace {

using local::OptimizedThetaForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::OptimizedThetaForecaster_new;
  VL_PY(theta_grid, call.optional(A::theta_grid, to_f64_list));
  VL_PY(alpha_grid, call.optional(A::alpha_grid, to_f64_list));
  VL_PY(season_length, call.optional(A::season_length, to_u64));
  VL_PY(seasonality, call.optional(A::seasonality, to_text));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(checked, check_interval_levels(*levels));
  VL_PY(season, parse_theta_seasonality(*season_length, *seasonality));
  // An omitted grid takes the default; an empty one is refused by the core.
  VL_PY(model, OptimizedThetaForecaster::create(theta_grid->value_or(local::kDefaultThetaGrid),
                                                alpha_grid->value_or(local::kDefaultThetaAlphaGrid), *season));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace optimized_theta_forecaster

void register_optimized_theta_forecaster(Registrar& r) {
  using namespace optimized_theta_forecaster;
  using Ids = ids::OptimizedThetaForecaster;
  register_local_forecaster<OptimizedThetaForecaster, Ids>(r, construct);
}

}  // namespace venlora::py
