/*
 * Turns the Python arguments of the causal geo functions into owned C++ values and builds the
 * panel from them. Each tuple converter handles one row or one weight entry and is applied over a
 * whole list; panel_inputs runs both for a call, and build_geo_causal_panel then moves the result
 * into the panel. Keeping these two steps apart lets a caller convert its remaining arguments in
 * between, so a wrongly typed argument is reported before an invalid panel.
 */
#include "py/geo_causal/convert.hpp"

#include <map>
#include <optional>

namespace venlora::py {
namespace geo_causal_conversions {
namespace {

// Keeps None apart from a real value: a latitude of None gives an empty optional, while 0.0 gives
// an optional holding zero. Other objects go through `conv`, whose error is passed on unchanged.
template <class T, class Conv>
PyResult<std::optional<T>> none_or(PyObject* o, Conv&& conv) {
  if (o == Py_None) return std::optional<T>{};
  auto v = conv(o);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// A dict or a subclass; its items are read from one snapshot, so another
// thread changing the dict cannot invalidate the iteration.
PyResult<std::map<std::string, double>> to_covariates(PyObject* o) {
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "dict"));
  VL_PY(items, checked(PyDict_Items(o)));
  std::map<std::string, double> out;
  const Py_ssize_t n = PyList_GET_SIZE(items->get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // `pair` is a borrowed reference kept alive by the snapshot in `items`. The unchecked macros
    // are valid because PyDict_Items returns a list of 2-tuples.
    PyObject* pair = PyList_GET_ITEM(items->get(), i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(value, to_f64(PyTuple_GET_ITEM(pair, 1)));
    out[std::move(*key)] = *value;
  }
  return out;
}

PyResult<geo_causal::GeoPanelRow> to_geo_panel_row(PyObject* o) {
  VL_PY(items, to_tuple(o, 8));
  const auto& it = *items;
  geo_causal::GeoPanelRow row;
  VL_PY(unit, to_text(it[0]));
  VL_PY(time, to_text(it[1]));
  VL_PY(outcome, to_f64(it[2]));
  VL_PY(treated, to_bool(it[3]));
  VL_PY(covariates, to_covariates(it[4]));
  VL_PY(latitude, none_or<double>(it[5], to_f64));
  VL_PY(longitude, none_or<double>(it[6], to_f64));
  VL_PY(label, none_or<std::string>(it[7], to_text));
  row.unit_id = std::move(*unit);
  row.time = std::move(*time);
  row.outcome = *outcome;
  row.treated = *treated;
  row.covariates = std::move(*covariates);
  row.latitude = *latitude;
  row.longitude = *longitude;
  row.label = std::move(*label);
  return row;
}

// ("a", "b", 0.5) becomes a single entry from a to b; no reverse entry is added here.
PyResult<geo_causal::GeoWeightEntry> to_geo_weight_entry(PyObject* o) {
  VL_PY(items, to_tuple(o, 3));
  VL_PY(from, to_text((*items)[0]));
  VL_PY(to, to_text((*items)[1]));
  VL_PY(weight, to_f64((*items)[2]));
  return geo_causal::GeoWeightEntry{std::move(*from), std::move(*to), *weight};
}

}  // namespace
}  // namespace geo_causal_conversions

PyResult<std::vector<geo_causal::GeoPanelRow>> to_geo_panel_rows(PyObject* o) {
  return to_list(o, geo_causal_conversions::to_geo_panel_row);
}

PyResult<std::vector<geo_causal::GeoWeightEntry>> to_geo_weight_entries(PyObject* o) {
  return to_list(o, geo_causal_conversions::to_geo_weight_entry);
}

PyResult<PanelInputs> panel_inputs(const Call& call, RequiredArg rows, RequiredArg spatial_weights) {
  VL_PY(panel_rows, call.required(rows, to_geo_panel_rows));
  VL_PY(entries, call.required(spatial_weights, to_geo_weight_entries));
  return PanelInputs{std::move(*panel_rows), std::move(*entries)};
}

// Consumes its inputs: rows and weights are moved into the panel, so callers hand them over with
// std::move and must not read them afterwards.
PyResult<geo_causal::GeoCausalPanel> build_geo_causal_panel(PanelInputs inputs) {
  VL_PY(panel, geo_causal::GeoCausalPanel::make(std::move(inputs.rows), std::move(inputs.weights)));
  return std::move(*panel);
}

}  // namespace venlora::py

namespace venlora::geo_causal {

// Defined in the error type's own namespace, where argument-dependent lookup finds it for an
// unqualified call.
py::PendingException to_pending(GeoCausalError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::geo_causal
