#pragma once
// Conversions shared by the causal geo bodies: panel rows and weight entries
// from Python tuples, the panel itself, and the family's error mapping.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_causal/error.hpp"
#include "geo_causal/panel/panel.hpp"
#include "py/runtime/args.hpp"

namespace venlora::geo_causal {
// A ValueError whose text is the bare message; touches no Python object, so
// it may be built while detached.
py::PendingException to_pending(GeoCausalError error);
}  // namespace venlora::geo_causal

namespace venlora::py {

// 8-tuples (str, str, float, bool, dict of str to float, float or None,
// float or None, str or None).
PyResult<std::vector<geo_causal::GeoPanelRow>> to_geo_panel_rows(PyObject* o);
// 3-tuples (str, str, float).
PyResult<std::vector<geo_causal::GeoWeightEntry>> to_geo_weight_entries(PyObject* o);

// The converted `rows` and `spatial_weights`; the panel is validated once
// every argument is converted.
struct PanelInputs {
  std::vector<geo_causal::GeoPanelRow> rows;
  std::vector<geo_causal::GeoWeightEntry> weights;
};
PyResult<PanelInputs> panel_inputs(const Call& call, RequiredArg rows, RequiredArg spatial_weights);
// Validates the panel, attached; a failure is the ValueError of its message.
PyResult<geo_causal::GeoCausalPanel> build_geo_causal_panel(PanelInputs inputs);

// An optional argument text (the backend) as the optional view the core takes.
inline std::optional<std::string_view> optional_text_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Outcome body_geo_causal_synthetic_did_summary(PyObject* module, const Call& call);
Outcome body_geo_causal_spatial_placebos(PyObject* module, const Call& call);
Outcome body_geo_causal_spillover_diagnostics(PyObject* module, const Call& call);
Outcome body_geo_causal_design_summary(PyObject* module, const Call& call);
Outcome body_geo_causal_representation_report_value(PyObject* module, const Call& call);

}  // namespace venlora::py
