// The probabilistic family: scores, conformal quantiles, calibration fields,
// the conditional flow head and diffusion scenarios.
#include "py/prob/bodies.hpp"
#include "py/interface/prob.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Pairs each id with the body that reads the args table of the same name. All bodies have the same
// type, so a mismatched pair would compile and fail only when called, with arguments looked up
// under another function's signature. A new function needs its declaration in bodies.hpp and a
// line here; without the line Python never sees it.
void register_prob(Registrar& r) {
  r.function(ids::prob_pinball_loss_value, body_prob_pinball_loss_value);
  r.function(ids::prob_interval_coverage_value, body_prob_interval_coverage_value);
  r.function(ids::prob_mean_interval_width_value, body_prob_mean_interval_width_value);
  r.function(ids::prob_brier_score_value, body_prob_brier_score_value);
  r.function(ids::prob_crps_approximation_value, body_prob_crps_approximation_value);
  r.function(ids::prob_weighted_interval_score_value, body_prob_weighted_interval_score_value);
  r.function(ids::prob_pit_bins_value, body_prob_pit_bins_value);
  // The flow and diffusion functions return JSON or other text from the core as a str, unlike most
  // scores above.
  r.function(ids::prob_conditional_flow_fit_value, body_prob_conditional_flow_fit_value);
  r.function(ids::prob_conditional_flow_predict_value, body_prob_conditional_flow_predict_value);
  r.function(ids::prob_diffusion_scenario_generate_value, body_prob_diffusion_scenario_generate_value);
  // The conformal functions and the calibration fields come last, all defined with window_of in
  // one place.
  r.function(ids::prob_split_conformal_residual_quantile_value, body_prob_split_conformal_residual_quantile_value);
  r.function(ids::prob_weighted_conformal_residual_quantile_value, body_prob_weighted_conformal_residual_quantile_value);
  r.function(ids::prob_group_conformal_residual_quantiles_value, body_prob_group_conformal_residual_quantiles_value);
  r.function(ids::prob_rolling_origin_conformal_residual_quantiles_value,
             body_prob_rolling_origin_conformal_residual_quantiles_value);
  r.function(ids::prob_nearest_conformal_residual_quantiles_value, body_prob_nearest_conformal_residual_quantiles_value);
  r.function(ids::prob_benchmark_calibration_report_fields_value,
             body_prob_benchmark_calibration_report_fields_value);
}

}  // namespace venlora::py
