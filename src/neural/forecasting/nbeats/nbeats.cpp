/*
 * Binds the shared window model to kNBeatsKind: creating, fitting and predicting all pass that
 * kind on, and a fit is committed to the forecaster only after it has succeeded.
 */
#include "neural/forecasting/nbeats/nbeats.hpp"

namespace venlora::neural {

NeuralResult<NBeatsForecaster> NBeatsForecaster::create(accelerator::BackendSelection backend,
                                                        std::uint64_t input_size, std::uint64_t hidden_size,
                                                        std::uint64_t epochs, double learning_rate) {
  // The 1 fills pooling_size, which this kind does not use.
  WindowSettings s{input_size, hidden_size, epochs, learning_rate, 1, std::move(backend)};
  return NBeatsForecaster{VL_TRY(create_window_model(kNBeatsKind, std::move(s)))};
}

core::CoreResult<void> fit_nbeats_model(NBeatsForecaster& f, const forecasting::ForecastFrame& frame) {
  auto fitted = VL_TRY(fit_window_model(f.model, kNBeatsKind, frame));
  // A failed fit returns above, leaving the earlier network and fit in place.
  commit_window_fit(f.model, std::move(fitted));
  return {};
}

core::CoreResult<forecasting::ForecastResult> predict_nbeats_model(const NBeatsForecaster& f, std::uint64_t horizon) {
  return predict_window_model(f.model, kNBeatsKind, horizon);
}

}  // namespace venlora::neural
