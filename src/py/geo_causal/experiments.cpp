// The panel-based causal functions: the synthetic difference-in-differences
// summary, spatial placebos and the experiment design run detached; the
// spillover diagnostics stay attached on the calling thread.
#include "geo_causal/design/design.hpp"
#include "geo_causal/design/design_json.hpp"
#include "geo_causal/sdid/estimator.hpp"
#include "geo_causal/sdid/fit_json.hpp"
#include "geo_causal/spillover/spillover.hpp"
#include "geo_causal/spillover/spillover_json.hpp"
#include "py/geo_causal/convert.hpp"
#include "py/interface/geo_causal.hpp"
#include "py/runtime/errors.hpp"

namespace venlora::py {

Outcome body_geo_causal_synthetic_did_summary(PyObject*, const Call& call) {
  using A = args::geo_causal_synthetic_did_summary;
  VL_PY(inputs, panel_inputs(call, A::rows, A::spatial_weights));
  VL_PY(intervention_time, call.required(A::intervention_time, to_text));
  VL_PY(seed, call.required(A::seed, to_u64));
  VL_PY(placebo_n, call.required(A::placebo_n, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // Built after the last argument is converted and before detaching, because a panel failure
  // becomes a Python error.
  VL_PY(panel, build_geo_causal_panel(std::move(*inputs)));
  auto text = detached([&]() -> PyResult<std::string> {
    // The lambda moves from captured locals, so it may run just once. The backend view points into
    // `backend`, which lives outside the lambda and so outlasts the estimator.
    VL_PY(estimator, geo_causal::SyntheticDIDEstimator::make(std::move(*intervention_time), *seed,
                                                             optional_text_view(*backend)));
    // Fitting comes first and takes over the panel; the placebo and summary steps work on the
    // fitted estimator.
    if (auto fitted = estimator->fit(std::move(*panel)); !fitted)
      return fail(fitted);
    // A placebo_n of 0 skips this step and the summary is taken straight after the fit. With 50,
    // fifty placebos are requested, and a failure ends the call before a summary is written.
    if (*placebo_n != 0)
      if (auto placebos = estimator->placebo_estimates(*placebo_n); !placebos)
        return fail(placebos);
    VL_PY(summary, estimator->summary_json());
    // The backend is read back from the estimator, not from the argument, which may have been
    // omitted.
    VL_PY(out, json_error_as_runtime_error(geo_causal::summary_with_backend(*summary, estimator->backend())));
    return std::move(*out);
  });
  if (!text) return fail(text);
  return new_str(*text);
}

Outcome body_geo_causal_spatial_placebos(PyObject*, const Call& call) {
  using A = args::geo_causal_spatial_placebos;
  VL_PY(inputs, panel_inputs(call, A::rows, A::spatial_weights));
  VL_PY(intervention_time, call.required(A::intervention_time, to_text));
  VL_PY(seed, call.required(A::seed, to_u64));
  VL_PY(n, call.required(A::n, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(panel, build_geo_causal_panel(std::move(*inputs)));
  // The panel and the time text are moved into the call, while the backend is only viewed. The
  // estimates are converted to Python objects after re-attaching.
  VL_PY(estimates, detached([&] {
    return geo_causal::spatial_placebo_estimates(std::move(*intervention_time), *seed, std::move(*panel), *n,
                                                 optional_text_view(*backend));
  }));
  return to_py(*estimates);
}

Outcome body_geo_causal_spillover_diagnostics(PyObject*, const Call& call) {
  using A = args::geo_causal_spillover_diagnostics;
  VL_PY(inputs, panel_inputs(call, A::rows, A::spatial_weights));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(panel, build_geo_causal_panel(std::move(*inputs)));
  // The panel is passed without a move and stays a local of this body, so it is destroyed while
  // attached.
  VL_PY(diagnostics, geo_causal::panel_spillover_diagnostics(*panel, optional_text_view(*backend)));
  return new_str(geo_causal::write_spillover_diagnostics(*diagnostics));
}

Outcome body_geo_causal_design_summary(PyObject*, const Call& call) {
  using A = args::geo_causal_design_summary;
  // Follows the same order as the other bodies: rows and weights, then the remaining arguments,
  // then the panel, so a badly typed count is reported ahead of a panel error.
  VL_PY(inputs, panel_inputs(call, A::rows, A::spatial_weights));
  VL_PY(intervention_time, call.required(A::intervention_time, to_text));
  VL_PY(seed, call.required(A::seed, to_u64));
  VL_PY(candidate_count, call.required(A::candidate_count, to_u64));
  VL_PY(placebo_n, call.required(A::placebo_n, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(panel, build_geo_causal_panel(std::move(*inputs)));
  VL_PY(text, detached([&]() -> PyResult<std::string> {
    const geo_causal::GeoExperimentDesigner designer{std::move(*intervention_time), *seed};
    // Declared after `designer`, so it is destroyed first, and both are gone when the lambda
    // returns.
    const geo_causal::GeoCausalPanel owned = std::move(*panel);  // freed before re-attaching
    VL_PY(summary, designer.design_summary(owned, *candidate_count, *placebo_n, optional_text_view(*backend)));
    // The summary is written to text while still detached, so just a string is left to turn into a
    // Python object.
    return geo_causal::write_geo_experiment_design_summary(*summary);
  }));
  return new_str(*text);
}

}  // namespace venlora::py
