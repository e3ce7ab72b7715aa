// The representation report: plain feature rows with region labels, no panel.
#include "geo_causal/representation/report.hpp"
#include "py/geo_causal/convert.hpp"
#include "py/interface/geo_causal.hpp"

namespace venlora::py {
namespace geo_causal_representation {
namespace {

// Each row is converted on its own, so rows of different lengths pass this step.
auto to_feature_rows(PyObject* o) { return to_list(o, to_f64_list); }

}  // namespace
}  // namespace geo_causal_representation

Outcome body_geo_causal_representation_report_value(PyObject*, const Call& call) {
  using A = args::geo_causal_representation_report_value;
  VL_PY(features, call.required(A::features, geo_causal_representation::to_feature_rows));
  // Features, outcomes and regions are converted independently; their lengths are not compared in
  // this body but go to the report as they are.
  VL_PY(outcomes, call.required(A::outcomes, to_f64_list));
  VL_PY(regions, call.required(A::regions, to_text_list));
  VL_PY(heldout_region, call.required(A::heldout_region, to_text));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(text, detached([&] {
    // The inputs die here, before re-attaching.
    const geo_causal::FeatureRows rows = std::move(*features);
    const std::vector<double> ys = std::move(*outcomes);
    const std::vector<std::string> labels = std::move(*regions);
    // The held-out region and the backend view still refer to locals outside the lambda, which
    // stay alive until the body returns.
    return geo_causal::representation_report_json(rows, ys, labels, *heldout_region, optional_text_view(*backend));
  }));
  return new_str(*text);
}

}  // namespace venlora::py
