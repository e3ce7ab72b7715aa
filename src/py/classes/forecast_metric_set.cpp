// ForecastMetricSet: the accuracy metrics of a forecast.
#include "py/classes/forecast_classes.hpp"
#include "py/errors.hpp"
#include "py/registry.hpp"

namespace venlora::py {

using core::forecasting::ForecastMetricSet;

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
  if (!(*m)->mase) return Ref::borrow(Py_None);
  return new_float(*(*m)->mase);
}

}  // namespace

void register_forecast_metric_set(Registrar& r) {
  const char* c = "ForecastMetricSet";
  r.constructor(c, construct);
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
