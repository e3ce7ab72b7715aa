// ForecastFold: one rolling-origin fold, made only by RollingOriginSplitter.split.
#include "py/classes/forecast_classes.hpp"
#include "py/classes/forecast_convert.hpp"

namespace venlora::py {

using core::forecasting::ForecastFold;
namespace fc = core::forecasting;

// Exposes a rolling-origin fold to Python as a read-only object. Each accessor borrows the native
// fold from the receiver and converts one part of it, with templates over member pointers covering
// fields of the same type. The tables collect these accessors, and the class definition hands them
// to the type machinery.
ClassTypeCell PyClass<ForecastFold>::cell;

namespace {

// The metadata has its own method because to_json leaves it out.
Outcome metadata_json(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold_metadata((*fold)->metadata));
}

Outcome to_json(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(fc::write_forecast_fold(**fold, fc::FoldMetadataMember::kOmitted));
}

Outcome fold_id(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str((*fold)->fold_id);
}

// One instantiation per index field; the field is chosen at compile time through the member
// pointer.
template <std::vector<std::uint64_t> ForecastFold::*Field>
Outcome indices(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return forecast::index_list((**fold).*Field);
}

// Timestamps reach Python as display text, not as datetime objects.
template <fc::Timestamp ForecastFold::*Field>
Outcome timestamp(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return new_str(forecast::format_timestamp_display((**fold).*Field));
}

template <std::uint64_t ForecastFold::*Field>
Outcome count(PyObject* self) {
  VL_FORECAST_TRY(fold, extract_ref<ForecastFold>(self));
  return forecast::new_int((**fold).*Field);
}

PyMethodDef methods[] = {
    {"metadata_json", noargs_method_entry<metadata_json>, METH_NOARGS, "metadata_json($self)\n--\n\n"},
    {"to_json", noargs_method_entry<to_json>, METH_NOARGS, "to_json($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The second function in each row is the setter. It is null throughout, so assigning to these
// attributes raises in Python. The all-null row ends the table.
PyGetSetDef getters[] = {
    {"fold_id", getter_entry<fold_id>, nullptr, nullptr, nullptr},
    {"train_indices", getter_entry<indices<&ForecastFold::train_indices>>, nullptr, nullptr, nullptr},
    {"validation_indices", getter_entry<indices<&ForecastFold::validation_indices>>, nullptr, nullptr, nullptr},
    {"train_start", getter_entry<timestamp<&ForecastFold::train_start>>, nullptr, nullptr, nullptr},
    {"train_end", getter_entry<timestamp<&ForecastFold::train_end>>, nullptr, nullptr, nullptr},
    {"validation_start", getter_entry<timestamp<&ForecastFold::validation_start>>, nullptr, nullptr, nullptr},
    {"validation_end", getter_entry<timestamp<&ForecastFold::validation_end>>, nullptr, nullptr, nullptr},
    {"horizon", getter_entry<count<&ForecastFold::horizon>>, nullptr, nullptr, nullptr},
    {"step", getter_entry<count<&ForecastFold::step>>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The static is built on the first call and the same reference is returned afterwards. The two
// nulls after the name are the docstring and the constructor, so Python code gets no constructor
// for folds.
const ClassDefinition& PyClass<ForecastFold>::definition() {
  static const ClassDefinition def{
      "ForecastFold", nullptr, nullptr, dealloc_instance<ForecastFold>, sizeof(ClassInstance<ForecastFold>),
      methods,        getters, nullptr,
  };
  return def;
}

}  // namespace venlora::py
