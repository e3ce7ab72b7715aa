/*
 * Turns a diffusion scenario report into JSON text by way of a declared list of its fields.
 */
#include "prob/diffusion/report_json.hpp"

#include "prob/json/parallel_elements.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<prob::DiffusionScenarioReport> {
  using R = prob::DiffusionScenarioReport;
  static constexpr std::string_view name = "DiffusionScenarioReport";
  // The order here is the order of the members in the text, and a report member not listed is not
  // written.
  static constexpr auto fields = std::tuple{
      required<prob::ParallelElementsCodec<prob::Matrix>>("scenarios", &R::scenarios),
      required("scenario_mean", &R::scenario_mean),
      required("scenario_variance", &R::scenario_variance),
      required("spatial_correlation", &R::spatial_correlation),
      required("point_forecast_comparison", &R::point_forecast_comparison),
      required("metadata", &R::metadata),
  };
};

// The header declares this instantiation extern, so units that include it link to the one made
// here.
template struct DeclaredCodec<prob::DiffusionScenarioReport>;

}  // namespace venlora::json

namespace venlora::prob {

std::string write_diffusion_scenario_report_json(const DiffusionScenarioReport& report) {
  return json::to_json(report);
}

}  // namespace venlora::prob
