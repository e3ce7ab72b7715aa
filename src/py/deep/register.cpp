// The deep family: the deep decision models' module functions.
#include "py/deep/bodies.hpp"
#include "py/interface/deep.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Called from register_families. A new deep function needs a declaration in bodies.hpp, a
// definition and a line here. Each line must pair an id with the body of the same name: the bodies
// that take a Call all have one type, so the type alone does not reveal a mix-up.
void register_deep(Registrar& r) {
  r.function(ids::deep_event_outcome_fit_value, body_deep_event_outcome_fit_value);
  r.function(ids::deep_event_outcome_predict_value, body_deep_event_outcome_predict_value);
  r.function(ids::deep_response_curve_fit_value, body_deep_response_curve_fit_value);
  r.function(ids::deep_response_curve_predict_value, body_deep_response_curve_predict_value);
  r.function(ids::deep_service_residual_fit_value, body_deep_service_residual_fit_value);
  r.function(ids::deep_service_residual_predict_value, body_deep_service_residual_predict_value);
  r.function(ids::deep_directional_pair_fit_value, body_deep_directional_pair_fit_value);
  r.function(ids::deep_directional_pair_predict_artifact_value, body_deep_directional_pair_predict_artifact_value);
  r.function(ids::deep_directional_pair_predict_value, body_deep_directional_pair_predict_value);
  // The only body here without a Call parameter; it is still registered through r.function like
  // its neighbours, not through the noargs call that classes use for methods.
  r.function(ids::deep_available_backends_value, body_deep_available_backends_value);
  r.function(ids::deep_backend_dispatch_report_value, body_deep_backend_dispatch_report_value);
  r.function(ids::deep_constrained_decision_select_value, body_deep_constrained_decision_select_value);
  r.function(ids::deep_choice_set_transformer_report_value, body_deep_choice_set_transformer_report_value);
  r.function(ids::deep_temporal_entity_fit_value, body_deep_temporal_entity_fit_value);
  r.function(ids::deep_temporal_entity_predict_value, body_deep_temporal_entity_predict_value);
}

}  // namespace venlora::py
