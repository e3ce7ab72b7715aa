// Piecewise-linear seasonal artifacts: a text that reads is written, the
// written text reads again and writes the same text, and a read forecaster
// predicts and explains without breaking (its errors are fine).
#include "artifact_round_trip.hpp"
#include "forecasting/local/piecewise/forecaster.hpp"

using namespace venlora;
using forecasting::local::PiecewiseLinearSeasonalForecaster;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = [](std::string_view text) { return PiecewiseLinearSeasonalForecaster::from_json(text); };
  fuzz::check_artifact_round_trip(fuzz::as_text(data, size), "artifact", read,
                                  [](const PiecewiseLinearSeasonalForecaster& m) {
                                    auto text = m.to_json();
                                    if (!text) fuzz::broken("a read forecaster cannot be written", text.error().message());
                                    return text;
                                  });
  auto model = read(fuzz::as_text(data, size));
  if (!model) return 0;
  // Keep the documents small: the fuzzer may ask for any number of draws.
  if (model->config.uncertainty_samples > 64 || model->config.interval_levels.size() > 8) return 0;
  (void)model->predict(3);
  (void)model->samples_json(2);
  (void)model->quantiles_json(2, std::nullopt);
  (void)model->components_json(2);
  if (model->fitted && model->fitted->frame.row_count() < 2000) (void)model->history_components_json();
  return 0;
}
