// AutoForecastModel: built from its keyword options; fit and predict run
// detached in the default pool, metadata_json attached.
#include "py/forecasting/auto/auto_forecast.hpp"

#include "forecasting/auto/options.hpp"
#include "py/forecasting/global/options.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace auto_forecast_model {
namespace {

namespace fc = forecasting;

using fc::AutoForecastModel;

// Reads every argument into a local first and fills the options afterwards. The reading order
// decides which error the caller sees: if season_length and recursive are both bad, season_length
// is reported.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoForecastModel_new;
  fc::AutoForecastOptions o;
  // The values go straight into o.lag; the macro's result serves only to end the call on failure.
  VL_PY(features, read_lag_feature_options<A>(call, o.lag));
  VL_PY(season_length, call.with_default(A::season_length, to_u64));
  // None or omission is kept as an empty optional. The dereference further down opens the result,
  // not the optional, so "not given" reaches the options intact.
  VL_PY(validation_window, call.optional(A::validation_window, to_u64));
  VL_PY(origin_count, call.with_default(A::validation_origin_count, to_u64));
  VL_PY(objective, call.with_default(A::objective, to_text));
  VL_PY(baseline_gain, call.with_default(A::baseline_displacement_gain, to_f64));
  VL_PY(hard_winner_gain, call.with_default(A::hard_winner_relative_gain, to_f64));
  VL_PY(min_weight, call.with_default(A::min_blend_weight, to_f64));
  VL_PY(max_weight, call.with_default(A::max_blend_weight, to_f64));
  VL_PY(max_direct_horizon, call.with_default(A::max_direct_horizon, to_u64));
  VL_PY(max_candidate_count, call.optional(A::max_candidate_count, to_u64));
  VL_PY(recursive, call.with_default(A::recursive, to_bool));
  VL_PY(booster, read_lag_booster_options<A>(call, o.lag));
  // Set once both lag readers have written their parts of o.lag.
  o.lag.recursive = *recursive;
  o.season_length = *season_length;
  o.validation_window = *validation_window;
  o.validation_origin_count = *origin_count;
  o.objective = std::move(*objective);
  o.baseline_displacement_gain = *baseline_gain;
  o.hard_winner_relative_gain = *hard_winner_gain;
  o.min_blend_weight = *min_weight;
  o.max_blend_weight = *max_weight;
  o.max_direct_horizon = *max_direct_horizon;
  o.max_candidate_count = *max_candidate_count;
  // o is moved from here and must not be read afterwards. A builder error is not yet a Python
  // exception, so option_error converts it explicitly instead of VL_PY passing it on.
  auto built = fc::auto_forecast_model_from_options(std::move(o), splitter_parser());
  if (!built) return std::unexpected(option_error(std::move(built.error())));
  return into_py_object_of_type(std::move(*built), type);
}

}  // namespace
}  // namespace auto_forecast_model

// fit and predict are shared templates; the frame and horizon descriptors given as template
// arguments tell them which argument to read for this class.
void register_auto_forecast(Registrar& r) {
  using namespace auto_forecast_model;
  using Ids = ids::AutoForecastModel;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<AutoForecastModel, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<AutoForecastModel, Ids::predict_args::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<AutoForecastModel>);
  r.klass(Ids::klass, class_entry_of<AutoForecastModel>());
}

}  // namespace venlora::py
