/*
 * Declares the functions behind the deep family's Python calls, so that register_deep can bind
 * them to their ids while the definitions stay in a source file per model group. A body receives
 * the module and, when the function has arguments, the Call they are read from, and returns an
 * Outcome holding either the result object or the pending Python exception. The definitions leave
 * the module pointer unnamed, so no body depends on module state.
 */
#pragma once
// The bodies of the deep family, registered by register.cpp.
#include "py/runtime/args.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

Outcome body_deep_event_outcome_fit_value(PyObject* module, const Call& call);
Outcome body_deep_event_outcome_predict_value(PyObject* module, const Call& call);
Outcome body_deep_response_curve_fit_value(PyObject* module, const Call& call);
Outcome body_deep_response_curve_predict_value(PyObject* module, const Call& call);
Outcome body_deep_service_residual_fit_value(PyObject* module, const Call& call);
Outcome body_deep_service_residual_predict_value(PyObject* module, const Call& call);
// No Call here, since there is nothing to convert; this is also the one body that bypasses the
// course's run helpers.
Outcome body_deep_available_backends_value(PyObject* module);
Outcome body_deep_directional_pair_fit_value(PyObject* module, const Call& call);
Outcome body_deep_directional_pair_predict_artifact_value(PyObject* module, const Call& call);
Outcome body_deep_directional_pair_predict_value(PyObject* module, const Call& call);
Outcome body_deep_backend_dispatch_report_value(PyObject* module, const Call& call);
Outcome body_deep_constrained_decision_select_value(PyObject* module, const Call& call);
Outcome body_deep_choice_set_transformer_report_value(PyObject* module, const Call& call);
Outcome body_deep_temporal_entity_fit_value(PyObject* module, const Call& call);
Outcome body_deep_temporal_entity_predict_value(PyObject* module, const Call& call);

}  // namespace venlora::py
