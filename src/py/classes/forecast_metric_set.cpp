// ForecastMetricSet: the accuracy metrics of a forecast.
#include "py/classes/forecast_classes.hpp"
#include "py/classes/forecast_convert.hpp"
#include "py/errors.hpp"

namespace venlora::py {

using core::forecasting::ForecastMetricSet;
using core::forecasting::ForecastResult;

// Exposes a set of forecast accuracy metrics to Python, either built from given numbers or
// computed from a forecast and its actuals. The static evaluate method and the module function
// both lead to one shared routine, which converts its arguments, computes with the interpreter
// released and wraps the result. Six metrics are plain numbers, while mase may be absent and then
// reads as None.
ClassTypeCell PyClass<ForecastMetricSet>::cell;

namespace {

constexpr CallableSignature kNew{"ForecastMetricSet", "__new__",
                                 "mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None"};

// The parameter text in kNew and the slot numbers used here must stay in the same order.
Outcome construct(PyTypeObject* type, const Call& call) {
  ForecastMetricSet m;
  // The position in this array is the argument slot, so slot 1 writes rmse. Reordering the
  // pointers would silently store values under the wrong metric.
  double* fields[6] = {&m.mae, &m.rmse, &m.normalized_rmse, &m.wape, &m.smape, &m.bias};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = call.with_default(i, to_f64, 0.0);
    if (!v) return std::unexpected(std::move(v.error()));
    *fields[i] = *v;
  }
  // mase is handled outside the loop because leaving it out must stay distinct from 0.0.
  auto mase = call.optional(6, to_f64);
  if (!mase) return std::unexpected(std::move(mase.error()));
  m.mase = *mase;
  return into_py_object_of_type(std::move(m), type);
}

constexpr CallableSignature kEvaluate{"ForecastMetricSet", "evaluate",
                                      "forecast, actuals, training_actuals=None, mase_seasonality=None"};

Outcome evaluate(PyObject*, const Call& call) { return evaluate_forecast_metric_set(call); }

Outcome to_json(PyObject* self) {
  auto m = extract_ref<ForecastMetricSet>(self);
  if (!m) return std::unexpected(std::move(m.error()));
  return new_str((*m)->serialize());
}

// One instantiation for each of the six plain metrics; mase needs its own getter because it is
// optional.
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

// evaluate is marked static, so Python calls it without an instance and its first parameter goes
// unused.
PyMethodDef methods[] = {
    {"evaluate", as_cfunction(method_entry<&kEvaluate, evaluate>), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "evaluate(forecast, actuals, training_actuals=None, mase_seasonality=None)\n--\n\n"},
    {"to_json", noargs_method_entry<to_json>, METH_NOARGS, "to_json($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getters[] = {
    {"mae", getter_entry<metric<&ForecastMetricSet::mae>>, nullptr, nullptr, nullptr},
    {"rmse", getter_entry<metric<&ForecastMetricSet::rmse>>, nullptr, nullptr, nullptr},
    {"normalized_rmse", getter_entry<metric<&ForecastMetricSet::normalized_rmse>>, nullptr, nullptr, nullptr},
    {"wape", getter_entry<metric<&ForecastMetricSet::wape>>, nullptr, nullptr, nullptr},
    {"smape", getter_entry<metric<&ForecastMetricSet::smape>>, nullptr, nullptr, nullptr},
    {"bias", getter_entry<metric<&ForecastMetricSet::bias>>, nullptr, nullptr, nullptr},
    {"mase", getter_entry<mase>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Arguments become native values first, then timestamps are parsed, and only then are the metrics
// computed. An unreadable timestamp in either list therefore raises before any computation.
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
  // Two layers are unwrapped here: the outer one is the conversion result, already checked, and
  // the inner one says whether the argument was given. When it was not, training stays an empty
  // vector.
  if (*training_tuples) {
    auto parsed = forecast::convert_actual_tuples(std::move(**training_tuples));
    if (!parsed) return std::unexpected(map_core_error(std::move(parsed.error())));
    training = std::move(*parsed);
  }
  // The work reads native data only, so the interpreter can be released. The forecast stays
  // borrowed and the vectors stay in scope until the call returns.
  auto metrics = detached([&] {
    return core::forecasting::evaluate_forecast_metrics(**forecast, *actuals, training, *seasonality);
  });
  if (!metrics) return std::unexpected(map_core_error(std::move(metrics.error())));
  return into_py_object(std::move(*metrics));
}

Outcome body_forecast_evaluate_metrics(PyObject*, const Call& call) { return evaluate_forecast_metric_set(call); }

// The constructor entry pairs kNew with construct, so the signature used for parsing and the
// function reading the slots are chosen together.
const ClassDefinition& PyClass<ForecastMetricSet>::definition() {
  static const ClassDefinition def{
      "ForecastMetricSet",
      "ForecastMetricSet(mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None)\n--\n\n",
      constructor_entry<&kNew, construct>,
      dealloc_instance<ForecastMetricSet>,
      sizeof(ClassInstance<ForecastMetricSet>),
      methods,
      getters,
      nullptr,
  };
  return def;
}

}  // namespace venlora::py
