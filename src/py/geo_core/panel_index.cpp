// PanelIndex: the entity of each panel row, with an optional time index.
#include "py/geo_core/classes.hpp"
#include "py/interface/geo_core.hpp"
#include "py/runtime/artifacts.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace panel_index {
namespace {

using geo_core::PanelIndex;
using geo_core::TimeIndex;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::PanelIndex_new;
  VL_PY(entity_ids, call.required(A::entity_ids, to_text_list));
  // Borrowed only for the copy: the panel owns its own time index.
  VL_PY(given, call.instance<TimeIndex>(A::time));
  std::optional<TimeIndex> time;
  if (*given) time = ***given;
  VL_PY(panel, PanelIndex::make(std::move(*entity_ids), std::move(time)));
  return into_py_object_of_type(std::move(*panel), type);
}

}  // namespace
}  // namespace panel_index

void register_panel_index(Registrar& r) {
  using namespace panel_index;
  using Ids = ids::PanelIndex;
  r.constructor(Ids::constructor, construct);
  r.noargs(Ids::len, computed_getter<PanelIndex, geo::length_of<PanelIndex>>);
  r.noargs(Ids::to_json, to_json_method<PanelIndex, kWhole, &PanelIndex::to_json>);
  r.method(Ids::from_json, from_json_method<&PanelIndex::from_json, kWhole, Ids::from_json_args::value>);
  r.klass(Ids::klass, class_entry_of<PanelIndex>());
}

}  // namespace venlora::py
