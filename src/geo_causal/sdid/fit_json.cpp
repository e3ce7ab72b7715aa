/*
 * Turns a fit into its JSON summary and adds the back-end names to a summary text. The field table
 * drives the first step, while the second works on the parsed text and needs no fit.
 */
#include "geo_causal/sdid/fit_json.hpp"

#include <tuple>

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_causal::SyntheticDIDFit> {
  using F = geo_causal::SyntheticDIDFit;
  static constexpr std::string_view name = "SyntheticDIDFit";
  // Non-finite numbers are written as null and read back as NaN.
  static constexpr auto fields = std::tuple{
      json::required<NullableF64Codec>("effect", &F::effect),
      json::required<NullableF64Codec>("treated_post_mean", &F::treated_post_mean),
      json::required<NullableF64Codec>("synthetic_post_mean", &F::synthetic_post_mean),
      json::required<NullableF64Codec>("pre_treated_mean", &F::pre_treated_mean),
      json::required<NullableF64Codec>("pre_synthetic_mean", &F::pre_synthetic_mean),
      json::required("unit_weights", &F::unit_weights),
      json::required("time_weights", &F::time_weights),
      json::required("placebo_estimates", &F::placebo_estimates),
      json::required("assumptions", &F::assumptions),
      json::required("warnings", &F::warnings),
  };
};

// The header declares this instantiation extern, so the codec's code is generated here, where the
// field table above is already visible.
template struct DeclaredCodec<geo_causal::SyntheticDIDFit>;

}  // namespace venlora::json

namespace venlora::geo_causal {

std::string write_synthetic_did_fit(const SyntheticDIDFit& fit) { return json::to_json(fit, json::Layout::pretty); }

Result<std::string, json::JsonError> summary_with_backend(std::string_view summary,
                                                          const accelerator::BackendSelection& selection) {
  auto value = VL_TRY(json::parse_value_text(summary));
  // Text such as [1] parses but has no members to set, so it is an error instead of being replaced
  // by an object.
  if (!value.is_object()) return std::unexpected(json::value_error("the summary is not a JSON object"));
  // The requested and selected names are kept apart because they can differ.
  value.set("backend_requested", json::Value(selection.requested));
  value.set("backend_selected", json::Value(selection.selected));
  return json::write_pretty(value);
}

}  // namespace venlora::geo_causal
