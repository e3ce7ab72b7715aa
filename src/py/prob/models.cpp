// Bodies of the conditional flow head and the diffusion scenarios: the
// arguments are converted attached, the whole core operation (its text
// included) runs released.
#include "prob/diffusion/scenarios.hpp"
#include "prob/flow/head.hpp"
#include "prob/flow/prediction.hpp"
#include "py/prob/bodies.hpp"
#include "py/prob/convert.hpp"

namespace venlora::py {

namespace {

Outcome text_or_error(prob::ProbResult<std::string>&& r) {
  if (!r) return std::unexpected(map_prob_error(r.error()));
  return new_str(*r);
}

}  // namespace

Outcome body_prob_conditional_flow_fit_value(PyObject*, const Call& call) {
  VL_PY(hidden, call.required(0, to_float_rows));
  VL_PY(residuals, call.required(1, to_float_list));
  VL_PY(quantiles, call.required(2, to_float_list));
  VL_PY(sample_count, call.required(3, to_u64));
  VL_PY(backend, call.optional(4, to_text));
  return text_or_error(detached([&] {
    return prob::fit_conditional_flow_artifact_json(*hidden, *residuals, *quantiles, *sample_count, *backend);
  }));
}

Outcome body_prob_conditional_flow_predict_value(PyObject*, const Call& call) {
  VL_PY(artifact, call.required(0, to_text));
  VL_PY(hidden, call.required(1, to_float_rows));
  VL_PY(actual, call.optional(2, to_float_list));
  return text_or_error(detached([&] { return prob::prob_conditional_flow_predict(*artifact, *hidden, as_view(*actual)); }));
}

Outcome body_prob_diffusion_scenario_generate_value(PyObject*, const Call& call) {
  VL_PY(point_forecast, call.required(0, to_float_rows));
  VL_PY(edges, call.required(1, to_diffusion_edges));
  VL_PY(scenario_count, call.required(2, to_u64));
  VL_PY(diffusion_steps, call.required(3, to_u64));
  VL_PY(shock_scale, call.required(4, to_f64));
  VL_PY(backend, call.optional(5, to_text));
  return text_or_error(detached([&] {
    return prob::prob_diffusion_scenario_generate(*point_forecast, *edges, *scenario_count, *diffusion_steps,
                                                  *shock_scale, *backend);
  }));
}

}  // namespace venlora::py
