// Conditional flow artifacts: a head that reads is written back, and that
// text reads again to the same text.
#include "harness.hpp"
#include "prob/flow/head.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto head = prob::read_conditional_flow_head_json(fuzz::as_text(data, size));
  if (!head) return 0;
  std::string text = prob::write_conditional_flow_head_json(*head);
  auto again = prob::read_conditional_flow_head_json(text);
  if (!again) fuzz::broken("written flow head does not read back", again.error().message() + "\n" + text);
  fuzz::check(prob::write_conditional_flow_head_json(*again) == text, "flow head text changes on the second write", text);
  return 0;
}
