// TimeIndex: instants in UTC with a frequency and a time-zone label.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace time_index {
namespace {

using geo_core::TimeIndex;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::TimeIndex_new;
  // The instants arrive as text, and an empty Python list is not singled out here but goes on to
  // make like any other.
  VL_PY(timestamps, call.required(A::timestamps, to_text_list));
  VL_PY(frequency, call.optional(A::frequency, to_text));
  VL_PY(timezone, call.optional(A::timezone, to_text));
  // The texts are lent to make, which builds the index from them, while the two optional labels
  // are handed over. A text that make refuses ends the call before a Python object exists.
  VL_PY(index, TimeIndex::make(*timestamps, std::move(*frequency), std::move(*timezone)));
  return into_py_object_of_type(std::move(*index), type);
}

// Gives the instants back as strings and not as datetime objects. The free function exists because
// computed_getter takes its callable as a template argument.
std::vector<std::string> printed_timestamps(const TimeIndex& index) { return index.printed_timestamps(); }

}  // namespace
}  // namespace time_index

void register_time_index(Registrar& r) {
  using namespace time_index;
  using Ids = ids::TimeIndex;
  r.constructor(Ids::constructor, construct);
  r.noargs(Ids::len, computed_getter<TimeIndex, geo::length_of<TimeIndex>>);
  r.noargs(Ids::timestamps, computed_getter<TimeIndex, printed_timestamps>);
  r.noargs(Ids::to_json, to_json_method<TimeIndex, kWhole, &TimeIndex::to_json>);
  r.method(Ids::from_json, from_json_method<&TimeIndex::from_json, kWhole, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<TimeIndex>());
}

}  // namespace venlora::py
