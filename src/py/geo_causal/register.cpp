// The causal geo family: five module functions.
#include "py/geo_causal/convert.hpp"
#include "py/interface/geo_causal.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// The five bodies share one signature, so binding a body to the wrong id would still compile. Keep
// each id next to the body of the same name when adding or reordering entries.
void register_geo_causal(Registrar& r) {
  r.function(ids::geo_causal_synthetic_did_summary, body_geo_causal_synthetic_did_summary);
  r.function(ids::geo_causal_design_summary, body_geo_causal_design_summary);
  r.function(ids::geo_causal_spatial_placebos, body_geo_causal_spatial_placebos);
  r.function(ids::geo_causal_spillover_diagnostics, body_geo_causal_spillover_diagnostics);
  r.function(ids::geo_causal_representation_report_value, body_geo_causal_representation_report_value);
}

}  // namespace venlora::py
