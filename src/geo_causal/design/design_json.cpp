/*
 * Maps the design summary to JSON through a table of fields and writes it as indented text. The
 * table's order is the order of the output, so moving an entry changes the text.
 */
#include "geo_causal/design/design_json.hpp"

#include <tuple>

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_causal::GeoExperimentDesignSummary> {
  using S = geo_causal::GeoExperimentDesignSummary;
  static constexpr std::string_view name = "GeoExperimentDesignSummary";
  // Non-finite numbers are written as null and read back as NaN.
  static constexpr auto fields = std::tuple{
      json::required("candidate_test_geos", &S::candidate_test_geos),
      json::required<NullableF64Codec>("balance_score", &S::balance_score),
      json::optional("estimated_detectable_lift", &S::estimated_detectable_lift),
      json::required("placebo_estimates", &S::placebo_estimates),
      json::required("assumptions", &S::assumptions),
      json::required("warnings", &S::warnings),
      json::required("metadata", &S::metadata),
  };
};

// Provides the instantiation that the header declares extern. It must come after the traits
// specialization, which the codec depends on.
template struct DeclaredCodec<geo_causal::GeoExperimentDesignSummary>;

}  // namespace venlora::json

namespace venlora::geo_causal {

// Takes its layout choice here, while keys and null handling come from the table above.
std::string write_geo_experiment_design_summary(const GeoExperimentDesignSummary& summary) {
  return json::to_json(summary, json::Layout::pretty);
}

}  // namespace venlora::geo_causal
