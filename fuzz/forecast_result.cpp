// Forecast results: a result that reads is written back in its tabular form,
// which reads again to the same predictions and intervals (the tabular form
// carries no details), and from there the text is a fixed point.
#include "forecasting/result.hpp"
#include "harness.hpp"

using namespace venlora;
using forecasting::ForecastResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = ForecastResult::from_json(fuzz::as_text(data, size));
  if (!result) return 0;
  std::string text = result->to_json();
  auto again = ForecastResult::from_json(text);
  if (!again) fuzz::broken("written result does not read back", again.error().message() + "\n" + text);
  fuzz::check(again->predictions == result->predictions && again->intervals == result->intervals,
              "written result reads back different", text);
  std::string second = again->to_json();
  auto third = ForecastResult::from_json(second);
  fuzz::check(third.has_value() && third->to_json() == second, "tabular result text is not a fixed point", second);
  return 0;
}
