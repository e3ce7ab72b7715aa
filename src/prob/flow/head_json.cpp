#include "prob/flow/head_json.hpp"

namespace venlora::prob {

std::string write_conditional_flow_head_json(const ConditionalFlowDistributionHead& head) {
  return json::to_json(head);
}

ProbResult<ConditionalFlowDistributionHead> read_conditional_flow_head_json(std::string_view text) {
  auto head = json::parse_json_text<ConditionalFlowDistributionHead>(text);
  if (!head) return prob_error(head.error().message());
  return std::move(*head);
}

}  // namespace venlora::prob
