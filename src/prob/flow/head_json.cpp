/*
 * Maps a flow head to and from JSON through one declared field table, which the writer and the
 * reader share. The reader also converts a parse failure into the module's own error type, keeping
 * just its message.
 */
#include "prob/flow/head_json.hpp"

#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<prob::ConditionalFlowDistributionHead> {
  using H = prob::ConditionalFlowDistributionHead;
  static constexpr std::string_view name = "ConditionalFlowDistributionHead";
  // The tuple order is the member order of the written text and of the positional form, so moving
  // an entry changes the format. The backend default is a callable, which leaves the selection to
  // the reading process.
  static constexpr auto fields = std::tuple{
      required("quantiles", &H::quantiles),
      required<U64Codec>("sample_count", &H::sample_count),
      required("location_weights", &H::location_weights),
      required("scale_weights", &H::scale_weights),
      required("residual_scale", &H::residual_scale),
      required("metadata", &H::metadata),
      defaulted("backend", &H::backend, [] { return accelerator::cpu_backend_selection(); }),
  };
};

template struct DeclaredCodec<prob::ConditionalFlowDistributionHead>;

}  // namespace venlora::json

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
