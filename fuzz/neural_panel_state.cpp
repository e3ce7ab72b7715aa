// The neural panel forecaster's JSON state: a text that reads writes back to
// a text that reads to the same record, and a read record forecasts or fails
// with an error, never reading outside its arrays.
#include "harness.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/forecasting/neural_panel/state_json.hpp"

using namespace venlora;
namespace np = neural::panel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = np::state_from_json(fuzz::as_text(data, size));
  if (!model) return 0;
  auto text = np::state_to_json(*model);
  if (!text) return 0;  // a non-finite number read from a huge literal
  auto back = np::state_from_json(*text);
  fuzz::check(back.has_value(), "a written state reads back", *text);
  auto again = np::state_to_json(*back);
  fuzz::check(again.has_value() && *again == *text, "a read state writes the same text", *text);
  (void)np::quantiles_json(*model, 3);
  (void)np::predict_with_known_future(*model, 2, nullptr);
  return 0;
}
