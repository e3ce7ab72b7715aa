/*
 * Declares how the representation report maps to JSON members and writes it as compact text
 * through the shared record codec.
 */
#include "geo_causal/representation/report_json.hpp"

#include <tuple>

#include "support/json/record.hpp"

namespace venlora::json {

// The tuple's order is the member order of the output. Two infinite errors make the improvement
// NaN, which is why it too takes the nullable codec.
template <>
struct RecordTraits<geo_causal::GeoCausalRepresentationReport> {
  using R = geo_causal::GeoCausalRepresentationReport;
  static constexpr std::string_view name = "GeoCausalRepresentationReport";
  // Non-finite numbers are written as null and read back as NaN.
  static constexpr auto fields = std::tuple{
      json::required("transformed_features", &R::transformed_features),
      json::required("heldout_region", &R::heldout_region),
      json::required<NullableF64Codec>("raw_rmse", &R::raw_rmse),
      json::required<NullableF64Codec>("invariant_rmse", &R::invariant_rmse),
      json::required<NullableF64Codec>("improvement", &R::improvement),
      json::required("losses", &R::losses),
      json::required("warnings", &R::warnings),
      json::required("metadata", &R::metadata),
  };
};

// Pairs with the extern template declaration in the header: other sources rely on this single
// instantiation when they link.
template struct DeclaredCodec<geo_causal::GeoCausalRepresentationReport>;

}  // namespace venlora::json

namespace venlora::geo_causal {

std::string write_representation_report(const GeoCausalRepresentationReport& report) {
  return json::to_json(report, json::Layout::compact);
}

}  // namespace venlora::geo_causal
