// ForecastMetricSet: the accuracy metrics of a forecast.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

namespace forecast_metric_set {
namespace {

using forecasting::ForecastMetricSet;
using forecasting::ForecastResult;

// The evaluation shared by ForecastMetricSet.evaluate and the module function
// forecast_evaluate_metrics, which differ only in how they refuse an actual
// tuple of the wrong length.
Outcome evaluate_forecast_metric_set(const Call& call, forecast::WrongLength wrong_length) {
  using A = args::forecast_evaluate_metrics;
  // Binding wrong_length here makes actuals and training_actuals refuse a tuple of the wrong
  // length in the same way.
  auto actual_list = [wrong_length](PyObject* o) { return forecast::to_actual_list(o, wrong_length); };
  VL_PY(forecast, call.instance<ForecastResult>(A::forecast));
  VL_PY(actual_tuples, call.required(A::actuals, actual_list));
  // An optional argument comes back as a result holding an optional, hence the test of
  // *training_tuples and the double dereference below.
  VL_PY(training_tuples, call.optional(A::training_actuals, actual_list));
  VL_PY(seasonality, call.optional(A::mase_seasonality, to_u64));
  // Timestamps are parsed before the work starts, training rows included
  // even when no seasonality asks for them.
  VL_PY(actuals, forecast::convert_actual_tuples(std::move(*actual_tuples)));
  // Omitted training rows become an empty vector, so the core call sees no difference between None
  // and an empty list.
  std::vector<forecasting::ForecastActual> training;
  if (*training_tuples) {
    VL_PY(parsed, forecast::convert_actual_tuples(std::move(**training_tuples)));
    training = std::move(*parsed);
  }
  // The captures refer to locals of this call, so they must outlive the detached work. Arguments
  // are fully converted by now, and the Python result is built after the work returns.
  auto metrics = detached([&] {
    return forecasting::evaluate_forecast_metrics(**forecast, *actuals, training, *seasonality);
  });
  if (!metrics) return fail(metrics);
  return into_py_object(std::move(*metrics));
}

// Takes the values as given: they are converted but not compared with each other or checked for
// range here.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::ForecastMetricSet_new;
  ForecastMetricSet m;
  VL_PY(mae, call.with_default(A::mae, to_f64));
  VL_PY(rmse, call.with_default(A::rmse, to_f64));
  VL_PY(normalized_rmse, call.with_default(A::normalized_rmse, to_f64));
  VL_PY(wape, call.with_default(A::wape, to_f64));
  VL_PY(smape, call.with_default(A::smape, to_f64));
  VL_PY(bias, call.with_default(A::bias, to_f64));
  // The one metric that may be absent: None stays an empty optional in the set and is not turned
  // into 0.0.
  VL_PY(mase, call.optional(A::mase, to_f64));
  // The fields are filled only after all seven conversions have succeeded, so a bad argument never
  // leaves a half-filled set behind.
  m.mae = *mae;
  m.rmse = *rmse;
  m.normalized_rmse = *normalized_rmse;
  m.wape = *wape;
  m.smape = *smape;
  m.bias = *bias;
  m.mase = *mase;
  return into_py_object_of_type(std::move(m), type);
}

// The instance is unused; the metrics come from the arguments alone. A tuple of the wrong length
// raises TypeError here.
Outcome evaluate(PyObject*, const Call& call) {
  return evaluate_forecast_metric_set(call, forecast::WrongLength::kTypeError);
}

Outcome to_json(PyObject* self) {
  VL_PY(m, extract_ref<ForecastMetricSet>(self));
  return new_str((*m)->serialize());
}


}  // namespace
}  // namespace forecast_metric_set

// Module function with the same evaluation, but a tuple of the wrong length raises ValueError.
// Both entries read their arguments through the layout of forecast_evaluate_metrics, so the two
// signatures must keep the same parameter order.
Outcome body_forecast_evaluate_metrics(PyObject*, const Call& call) {
  return forecast_metric_set::evaluate_forecast_metric_set(call, forecast::WrongLength::kValueError);
}

void register_forecast_metric_set(Registrar& r) {
  using namespace forecast_metric_set;
  using Ids = ids::ForecastMetricSet;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::evaluate, evaluate);
  r.noargs(Ids::to_json, to_json);
  r.getter(Ids::mae, member_getter<ForecastMetricSet, &ForecastMetricSet::mae>);
  r.getter(Ids::rmse, member_getter<ForecastMetricSet, &ForecastMetricSet::rmse>);
  r.getter(Ids::normalized_rmse, member_getter<ForecastMetricSet, &ForecastMetricSet::normalized_rmse>);
  r.getter(Ids::wape, member_getter<ForecastMetricSet, &ForecastMetricSet::wape>);
  r.getter(Ids::smape, member_getter<ForecastMetricSet, &ForecastMetricSet::smape>);
  r.getter(Ids::bias, member_getter<ForecastMetricSet, &ForecastMetricSet::bias>);
  r.getter(Ids::mase, member_getter<ForecastMetricSet, &ForecastMetricSet::mase>);
  r.klass(Ids::klass, class_entry_of<ForecastMetricSet>());
}

}  // namespace venlora::py
