// SeasonalNaiveForecaster: replays the last complete season; saved and loaded
// as a compact JSON artifact.
#include "py/forecasting/local_artifacts.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace seasonal_naive_forecaster {
namespace {

using local::SeasonalNaiveForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::SeasonalNaiveForecaster_new;
  VL_PY(season_length, call.required(A::season_length, to_u64));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  // The levels are judged before the season length.
  VL_PY(checked, check_interval_levels(*levels));
  VL_PY(model, SeasonalNaiveForecaster::create(*season_length));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace
}  // namespace seasonal_naive_forecaster

void register_seasonal_naive_forecaster(Registrar& r) {
  using namespace seasonal_naive_forecaster;
  using Ids = ids::SeasonalNaiveForecaster;
  register_local_forecaster<SeasonalNaiveForecaster, Ids>(r, construct);
  register_naive_artifacts<SeasonalNaiveForecaster, Ids>(r);
}

}  // namespace venlora::py
