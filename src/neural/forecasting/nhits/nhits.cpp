/*
 * Wraps the shared window model as N-HiTS by passing kNHiTSKind to each of its calls. A forecaster
 * is created, then fitted, then asked for a forecast, and its state lives in the WindowModel
 * member.
 */
#include "neural/forecasting/nhits/nhits.hpp"

namespace venlora::neural {

NeuralResult<NHiTSForecaster> NHiTSForecaster::create(accelerator::BackendSelection backend, std::uint64_t input_size,
                                                      std::uint64_t hidden_size, std::uint64_t epochs,
                                                      double learning_rate, std::uint64_t pooling_size) {
  // Positional initialisation: the order must match WindowSettings, since swapped integer sizes
  // would still compile.
  WindowSettings s{input_size, hidden_size, epochs, learning_rate, pooling_size, std::move(backend)};
  return NHiTSForecaster{VL_TRY(create_window_model(kNHiTSKind, std::move(s)))};
}

core::CoreResult<void> fit_nhits_model(NHiTSForecaster& f, const forecasting::ForecastFrame& frame) {
  auto fitted = VL_TRY(fit_window_model(f.model, kNHiTSKind, frame));
  // Reached only after a successful fit, so a failed one commits nothing.
  commit_window_fit(f.model, std::move(fitted));
  return {};
}

core::CoreResult<forecasting::ForecastResult> predict_nhits_model(const NHiTSForecaster& f, std::uint64_t horizon) {
  return predict_window_model(f.model, kNHiTSKind, horizon);
}

}  // namespace venlora::neural
