/*
 * Declares the entry points that register_prob binds to their Python names. They share one
 * signature so that the registrar can store them alike: the module object goes unused, the
 * arguments come from the Call, and the Outcome holds either a new Python object or a failure.
 * Because the signatures are equal, the compiler cannot notice two bodies being exchanged.
 */
#pragma once
// The bodies of the probabilistic module functions.
#include "py/runtime/args.hpp"

namespace venlora::py {

Outcome body_prob_pinball_loss_value(PyObject* module, const Call& call);
Outcome body_prob_interval_coverage_value(PyObject* module, const Call& call);
Outcome body_prob_mean_interval_width_value(PyObject* module, const Call& call);
Outcome body_prob_brier_score_value(PyObject* module, const Call& call);
Outcome body_prob_crps_approximation_value(PyObject* module, const Call& call);
Outcome body_prob_weighted_interval_score_value(PyObject* module, const Call& call);
Outcome body_prob_pit_bins_value(PyObject* module, const Call& call);
// The conformal bodies return a float, a list or JSON text depending on the function, so callers
// cannot treat their results alike.
Outcome body_prob_split_conformal_residual_quantile_value(PyObject* module, const Call& call);
Outcome body_prob_weighted_conformal_residual_quantile_value(PyObject* module, const Call& call);
Outcome body_prob_group_conformal_residual_quantiles_value(PyObject* module, const Call& call);
Outcome body_prob_rolling_origin_conformal_residual_quantiles_value(PyObject* module, const Call& call);
Outcome body_prob_nearest_conformal_residual_quantiles_value(PyObject* module, const Call& call);
Outcome body_prob_benchmark_calibration_report_fields_value(PyObject* module, const Call& call);
Outcome body_prob_conditional_flow_fit_value(PyObject* module, const Call& call);
Outcome body_prob_conditional_flow_predict_value(PyObject* module, const Call& call);
Outcome body_prob_diffusion_scenario_generate_value(PyObject* module, const Call& call);

}  // namespace venlora::py
