// Bodies of the conditional flow head and the diffusion scenarios: the
// arguments are converted attached, the whole core operation (its text
// included) runs released.
#include "prob/diffusion/scenarios.hpp"
#include "prob/flow/head.hpp"
#include "prob/flow/prediction.hpp"
#include "py/interface/prob.hpp"
#include "py/prob/bodies.hpp"
#include "py/prob/convert.hpp"

namespace venlora::py {
namespace prob_models {
namespace {

// Takes the result once detached has returned, because both raising the error and creating the str
// need the interpreter.
Outcome text_or_error(prob::ProbResult<std::string>&& r) {
  if (!r) return fail(r);
  return new_str(*r);
}

}  // namespace
}  // namespace prob_models

// Hidden rows become nested vectors even when they come as a two-dimensional array, while
// residuals and quantiles are flat lists. The lambda captures these locals by reference, which
// holds because detached hands back the finished result before they go out of scope.
Outcome body_prob_conditional_flow_fit_value(PyObject*, const Call& call) {
  using A = args::prob_conditional_flow_fit_value;
  VL_PY(hidden, call.required(A::hidden, to_float_rows));
  VL_PY(residuals, call.required(A::residuals, to_float_list));
  VL_PY(quantiles, call.required(A::quantiles, to_float_list));
  VL_PY(sample_count, call.required(A::sample_count, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  return prob_models::text_or_error(detached([&] {
    return prob::fit_conditional_flow_artifact_json(*hidden, *residuals, *quantiles, *sample_count, *backend);
  }));
}

// The artifact is taken as plain text and handed to the core unparsed, so a bad hidden or actual
// argument is reported before any problem inside the artifact. Without actual, as_view passes an
// empty optional; the view it makes otherwise points into the converted list and owns nothing.
Outcome body_prob_conditional_flow_predict_value(PyObject*, const Call& call) {
  using A = args::prob_conditional_flow_predict_value;
  VL_PY(artifact, call.required(A::artifact_json, to_text));
  VL_PY(hidden, call.required(A::hidden, to_float_rows));
  VL_PY(actual, call.optional(A::actual, to_float_list));
  return prob_models::text_or_error(
      detached([&] { return prob::prob_conditional_flow_predict(*artifact, *hidden, as_view(*actual)); }));
}

// Edges come as (source, target, weight) tuples. Their endpoints are converted to unsigned
// integers here but not compared with the size of the forecast.
Outcome body_prob_diffusion_scenario_generate_value(PyObject*, const Call& call) {
  using A = args::prob_diffusion_scenario_generate_value;
  VL_PY(point_forecast, call.required(A::point_forecast, to_float_rows));
  VL_PY(edges, call.required(A::edges, to_diffusion_edges));
  VL_PY(scenario_count, call.required(A::scenario_count, to_u64));
  VL_PY(diffusion_steps, call.required(A::diffusion_steps, to_u64));
  VL_PY(shock_scale, call.required(A::shock_scale, to_f64));
  VL_PY(backend, call.optional(A::backend, to_text));
  return prob_models::text_or_error(detached([&] {
    return prob::prob_diffusion_scenario_generate(*point_forecast, *edges, *scenario_count, *diffusion_steps,
                                                  *shock_scale, *backend);
  }));
}

}  // namespace venlora::py
