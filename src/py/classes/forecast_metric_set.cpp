// ForecastMetricSet: the accuracy metrics of a forecast.
#include "py/classes/forecast_classes.hpp"
#include "py/errors.hpp"

namespace venlora::py {

using core::forecasting::ForecastMetricSet;

ClassTypeCell PyClass<ForecastMetricSet>::cell;

namespace {

constexpr CallableSignature kNew{"ForecastMetricSet", "__new__",
                                 "mae=0.0, rmse=0.0, normalized_rmse=0.0, wape=0.0, smape=0.0, bias=0.0, mase=None"};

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

PyMethodDef methods[] = {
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
