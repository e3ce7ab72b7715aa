// SeasonalNaiveForecaster: replays the last complete season; saved and loaded
// as a compact JSON artifact.
#include "py/forecasting/local_artifacts.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace {

using local::SeasonalNaiveForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::SeasonalNaiveForecaster_new;
  VL_PY(season_length, call.required(A::season_length, to_u64));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  // The levels are judged before the season length.
  VL_PY(checked, check_interval_levels(*levels));
  auto model = SeasonalNaiveForecaster::create(*season_length);
  if (!model) return std::unexpected(map_core_error(std::move(model.error())));
  return into_py_object_of_type(std::move(*model), type);
}

}  // namespace

void register_seasonal_naive_forecaster(Registrar& r) {
  using Ids = ids::SeasonalNaiveForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<SeasonalNaiveForecaster, args::SeasonalNaiveForecaster_fit::frame>);
  r.method(Ids::predict, local_predict<SeasonalNaiveForecaster, args::SeasonalNaiveForecaster_predict::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<SeasonalNaiveForecaster>);
  r.method(Ids::save, save_local_artifact<SeasonalNaiveForecaster, args::SeasonalNaiveForecaster_save::path>);
  r.method(Ids::load, load_local_artifact<SeasonalNaiveForecaster, args::SeasonalNaiveForecaster_load::path>);
  r.klass(Ids::klass, class_entry_of<SeasonalNaiveForecaster>());
}

}  // namespace venlora::py
