// Forecast frames: a frame that reads is written back, and what is written
// reads again to an equal frame with the same text.
#include "forecasting/schema_json.hpp"
#include "harness.hpp"

using namespace venlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto frame = forecasting::parse_forecast_frame_json(fuzz::as_text(data, size));
  if (!frame) return 0;
  std::string text = forecasting::write_forecast_frame(*frame);
  auto again = forecasting::parse_forecast_frame_json(text);
  if (!again) fuzz::broken("written frame does not read back", again.error().message() + "\n" + text);
  fuzz::check(*again == *frame, "written frame reads back different", text);
  fuzz::check(forecasting::write_forecast_frame(*again) == text, "frame text changes on the second write", text);
  return 0;
}
