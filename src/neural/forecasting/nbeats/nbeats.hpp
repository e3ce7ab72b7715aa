#pragma once
// N-BEATS: the window model on the raw scaled window, phase step 0.017.
#include <cstdint>

#include "neural/forecasting/nbeats/window_model.hpp"

namespace venlora::neural {

struct NBeatsForecaster {
  WindowModel model;

  // Checks sizes then the learning rate; the backend is resolved by the caller.
  static NeuralResult<NBeatsForecaster> create(accelerator::BackendSelection backend, std::uint64_t input_size,
                                               std::uint64_t hidden_size, std::uint64_t epochs,
                                               double learning_rate);
  bool is_fitted() const { return model.fitted.has_value(); }
  json::Value run_metadata_json() const { return window_metadata(model, kNBeatsKind); }
};

core::CoreResult<void> fit_nbeats_model(NBeatsForecaster& forecaster, const forecasting::ForecastFrame& frame);
core::CoreResult<forecasting::ForecastResult> predict_nbeats_model(const NBeatsForecaster& forecaster,
                                                                   std::uint64_t horizon);

}  // namespace venlora::neural
