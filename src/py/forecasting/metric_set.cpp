// ForecastMetricSet: the accuracy metrics of a forecast.
#include "py/forecasting/classes.hpp"
#include "py/forecasting/convert.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

using core::forecasting::ForecastMetricSet;
using core::forecasting::ForecastResult;

namespace {

Outcome construct(PyTypeObject* type, const Call& call) {
  ForecastMetricSet m;
  double* fields[6] = {&m.mae, &m.rmse, &m.normalized_rmse, &m.wape, &m.smape, &m.bias};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = call.with_default(i, to_f64, 0.0);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = *v;
  }
  auto mase = call.optional(6, to_f64);
  if (!mase) return std::unexpected(std::move(mase.error()));
  m.mase = *mase;
  return into_py_object_of_type(std::move(m), type);
}

Outcome evaluate(PyObject*, const Call& call) { return evaluate_forecast_metric_set(call); }

Outcome to_json(PyObject* self) {
  auto m = extract_ref<ForecastMetricSet>(self);
  if (!m) return std::unexpected(std::move(m.error()));
  return new_str((*m)->serialize());
}

template <double ForecastMetricSet::*Field>
Outcome metric(PyObject* self) {
  auto m = extract_ref<ForecastMetricSet>(self);
  if (!m) return std::unexpected(std::move(m.error()));
  return new_float((**m).*Field);
}

Outcome mase(PyObject* self) {
  auto m = extract_ref<ForecastMetricSet>(self);
  if (!m) return std::unexpected(std::move(m.error()));
  if (!(*m)->mase) return none();
  return new_float(*(*m)->mase);
}

}  // namespace

Outcome evaluate_forecast_metric_set(const Call& call) {
  VL_FORECAST_TRY(forecast, extract_arg<ForecastResult>(call.slots[0], call.spec.parameters[0]));
  VL_FORECAST_TRY(actual_tuples, call.required(1, forecast::to_actual_list));
  VL_FORECAST_TRY(training_tuples, call.optional(2, forecast::to_actual_list));
  VL_FORECAST_TRY(seasonality, call.optional(3, to_u64));
  // Timestamps are parsed before the work starts, training rows included
  // even when no seasonality asks for them.
  auto actuals = forecast::convert_actual_tuples(std::move(*actual_tuples));
  if (!actuals) return std::unexpected(map_core_error(std::move(actuals.error())));
  std::vector<core::forecasting::ForecastActual> training;
  if (*training_tuples) {
    auto parsed = forecast::convert_actual_tuples(std::move(**training_tuples));
    if (!parsed) return std::unexpected(map_core_error(std::move(parsed.error())));
    training = std::move(*parsed);
  }
  auto metrics = detached([&] {
    return core::forecasting::evaluate_forecast_metrics(**forecast, *actuals, training, *seasonality);
  });
  if (!metrics) return std::unexpected(map_core_error(std::move(metrics.error())));
  return into_py_object(std::move(*metrics));
}

Outcome body_forecast_evaluate_metrics(PyObject*, const Call& call) { return evaluate_forecast_metric_set(call); }

void register_forecast_metric_set(Registrar& r) {
  const char* c = "ForecastMetricSet";
  r.constructor(c, construct);
  r.method(c, "evaluate", evaluate);
  r.noargs(c, "to_json", to_json);
  r.getter(c, "mae", metric<&ForecastMetricSet::mae>);
  r.getter(c, "rmse", metric<&ForecastMetricSet::rmse>);
  r.getter(c, "normalized_rmse", metric<&ForecastMetricSet::normalized_rmse>);
  r.getter(c, "wape", metric<&ForecastMetricSet::wape>);
  r.getter(c, "smape", metric<&ForecastMetricSet::smape>);
  r.getter(c, "bias", metric<&ForecastMetricSet::bias>);
  r.getter(c, "mase", mase);
  r.klass(c, class_entry_of<ForecastMetricSet>());
}

}  // namespace venlora::py
