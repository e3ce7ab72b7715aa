// VenloraLagForecaster: built from the lag-model keyword options; fit and the
// predictions run detached in the default pool.
#include "forecasting/global/lag_model_options.hpp"
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/known_future.hpp"
#include "py/forecasting/global/options.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace venlora_lag_forecaster {
namespace {

namespace fc = forecasting;

using fc::VenloraLagForecaster;

// The options object is filled in two passes, with the recursive flag and the interval levels
// converted in between. When several arguments are bad, the first one in signature order is
// therefore the one reported. Keep the calls in this order when adding an option.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::VenloraLagForecaster_new;
  fc::LagModelOptions o;
  VL_PY(features, read_lag_feature_options<A>(call, o));
  VL_PY(recursive, call.with_default(A::recursive, to_bool));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(booster, read_lag_booster_options<A>(call, o));
  o.recursive = *recursive;
  // The interval levels travel beside the options rather than inside them. The splitter names are
  // still plain text here, and the callback turns them into kinds during the build.
  auto built = fc::lag_forecaster_from_options(std::move(o), *levels, splitter_parser());
  if (!built) return std::unexpected(option_error(std::move(built.error())));
  return into_py_object_of_type(std::move(*built), type);
}

// The frame is read into a plain C++ map before the detached section starts, so the work in the
// pool takes its covariates from the map and does not touch the frame's Python object.
Outcome predict_with_known_future(PyObject* self, const Call& call) {
  using A = args::VenloraLagForecaster_predict_with_known_future;
  VL_PY(model, extract_ref<VenloraLagForecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, call.instance<fc::ForecastFrame>(A::frame));
  const fc::KnownFutureCovariates known = known_future_of(**frame);
  // Both lambdas capture by reference. The locals they use stay alive because the result is taken
  // here, before the function returns.
  VL_PY(result, detached(
      [&] { return run_in_default_pool([&] { return (*model)->predict_with_known_future(*horizon, known); }); }));
  return into_py_object(std::move(*result));
}

}  // namespace
}  // namespace venlora_lag_forecaster

void register_lag_forecaster(Registrar& r) {
  using namespace venlora_lag_forecaster;
  using Ids = ids::VenloraLagForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<VenloraLagForecaster, Ids::fit_args::frame>);
  r.method(Ids::predict, local_predict<VenloraLagForecaster, Ids::predict_args::horizon>);
  // This is the one method with a body of its own, since it takes a frame beside the horizon. The
  // others use the shared local templates.
  r.method(Ids::predict_with_known_future, predict_with_known_future);
  r.noargs(Ids::metadata_json, local_metadata_json<VenloraLagForecaster>);
  r.klass(Ids::klass, class_entry_of<VenloraLagForecaster>());
}

}  // namespace venlora::py
