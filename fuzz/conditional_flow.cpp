// Conditional flow artifacts: a head that reads is written, and that text
// reads again and writes the same text.
#include "artifact_round_trip.hpp"
#include "prob/flow/head.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::check_artifact_round_trip(
      fuzz::as_text(data, size), "flow head",
      [](std::string_view text) { return prob::read_conditional_flow_head_json(text); },
      [](const auto& head) { return std::optional(prob::write_conditional_flow_head_json(head)); });
}
