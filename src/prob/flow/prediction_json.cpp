/*
 * Writes a prediction as JSON through one declared field table, with the three large nested arrays
 * going through the parallel element codec.
 */
#include "prob/flow/prediction_json.hpp"

#include "prob/json/parallel_elements.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<prob::ConditionalFlowPrediction> {
  using P = prob::ConditionalFlowPrediction;
  static constexpr std::string_view name = "ConditionalFlowPrediction";
  // The parallel codec splits work by outer element: samples and marginal_quantiles by row,
  // joint_scenario_paths by path. It changes how the text is produced, not the text itself, so a
  // field can move between codecs without altering the format.
  static constexpr auto fields = std::tuple{
      required<prob::ParallelElementsCodec<std::vector<double>>>("samples", &P::samples),
      required("log_likelihood", &P::log_likelihood),
      required<prob::ParallelElementsCodec<std::vector<double>>>("marginal_quantiles", &P::marginal_quantiles),
      required<prob::ParallelElementsCodec<std::vector<double>>>("joint_scenario_paths", &P::joint_scenario_paths),
      required("tail_risk_metrics", &P::tail_risk_metrics),
      required("metrics", &P::metrics),
  };
};

template struct DeclaredCodec<prob::ConditionalFlowPrediction>;

}  // namespace venlora::json

namespace venlora::prob {

std::string write_conditional_flow_prediction_json(const ConditionalFlowPrediction& prediction) {
  return json::to_json(prediction);
}

}  // namespace venlora::prob
