// TimeIndex: instants in UTC with a frequency and a time-zone label.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

using geo_core::TimeIndex;

namespace {

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::TimeIndex_new;
  VL_PY(timestamps, call.required(A::timestamps, to_text_list));
  VL_PY(frequency, call.optional(A::frequency, to_text));
  VL_PY(timezone, call.optional(A::timezone, to_text));
  VL_PY(index, geo::geo_value(TimeIndex::make(*timestamps, std::move(*frequency), std::move(*timezone))));
  return into_py_object_of_type(std::move(*index), type);
}

Outcome len(PyObject* self) {
  VL_PY(index, extract_ref<TimeIndex>(self));
  return new_uint((*index)->len());
}

Outcome timestamps(PyObject* self) {
  VL_PY(index, extract_ref<TimeIndex>(self));
  auto printed = (*index)->printed_timestamps();
  return list_of(std::span<const std::string>(printed));
}

Outcome to_json(PyObject* self) {
  VL_PY(index, extract_ref<TimeIndex>(self));
  return geo::text_result((*index)->to_json());
}

Outcome from_json(PyObject*, const Call& call) {
  using A = args::TimeIndex_from_json;
  VL_PY(text, call.required(A::value, to_text));
  VL_PY(index, geo::geo_value(TimeIndex::from_json(*text)));
  return into_py_object(std::move(*index));
}

}  // namespace

void register_time_index(Registrar& r) {
  using Ids = ids::TimeIndex;
  r.constructor(Ids::constructor, construct);
  r.noargs(Ids::len, len);
  r.noargs(Ids::timestamps, timestamps);
  r.noargs(Ids::to_json, to_json);
  r.method(Ids::from_json, from_json);
  r.klass(Ids::klass, class_entry_of<TimeIndex>());
}

}  // namespace venlora::py
