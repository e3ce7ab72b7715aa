// PanelIndex: the entity of each panel row, with an optional time index.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

using geo_core::PanelIndex;
using geo_core::TimeIndex;

namespace {

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::PanelIndex_new;
  VL_PY(entity_ids, call.required(A::entity_ids, to_text_list));
  std::optional<TimeIndex> time;
  if (call.present(A::time)) {
    // Borrowed only for the copy: the panel owns its own time index.
    VL_PY(given, extract_arg<TimeIndex>(call.slots[A::time.index], call.spec.parameters[A::time.index]));
    time = **given;
  }
  VL_PY(panel, geo::geo_value(PanelIndex::make(std::move(*entity_ids), std::move(time))));
  return into_py_object_of_type(std::move(*panel), type);
}

Outcome from_json(PyObject*, const Call& call) {
  using A = args::PanelIndex_from_json;
  VL_PY(text, call.required(A::value, to_text));
  VL_PY(panel, geo::geo_value(PanelIndex::from_json(*text)));
  return into_py_object(std::move(*panel));
}

}  // namespace

void register_panel_index(Registrar& r) {
  using Ids = ids::PanelIndex;
  r.constructor(Ids::constructor, construct);
  r.noargs(Ids::len, computed_getter<PanelIndex, geo::length_of<PanelIndex>>);
  r.noargs(Ids::to_json, computed_getter<PanelIndex, geo::json_text_of<PanelIndex>>);
  r.method(Ids::from_json, from_json);
  r.klass(Ids::klass, class_entry_of<PanelIndex>());
}

}  // namespace venlora::py
