// Piecewise-linear seasonal artifacts: a text that reads is written back, the
// written text reads again and writes the same text, and a read forecaster
// predicts and explains without breaking (its errors are fine).
#include "forecasting/local/piecewise/forecaster.hpp"
#include "harness.hpp"

using namespace venlora;
using forecasting::local::PiecewiseLinearSeasonalForecaster;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = PiecewiseLinearSeasonalForecaster::from_json(fuzz::as_text(data, size));
  if (!model) return 0;
  auto text = model->to_json();
  if (!text) fuzz::broken("a read forecaster cannot be written", text.error().message());
  auto again = PiecewiseLinearSeasonalForecaster::from_json(*text);
  if (!again) fuzz::broken("written artifact does not read back", again.error().message() + "\n" + *text);
  auto second = again->to_json();
  fuzz::check(second.has_value() && *second == *text, "artifact text changes on the second write", *text);
  // Keep the documents small: the fuzzer may ask for any number of draws.
  if (model->config.uncertainty_samples > 64 || model->config.interval_levels.size() > 8) return 0;
  (void)model->predict(3);
  (void)model->samples_json(2);
  (void)model->quantiles_json(2, std::nullopt);
  (void)model->components_json(2);
  if (model->fitted && model->fitted->frame.row_count() < 2000) (void)model->history_components_json();
  return 0;
}
