#pragma once
// N-HiTS: the window model on windows mean-pooled over chunks of pooling_size
// values, so the network takes ceil(input_size / pooling_size) inputs; phase
// step 0.031.
#include <cstdint>

#include "neural/forecasting/nbeats/window_model.hpp"

namespace venlora::neural {

struct NHiTSForecaster {
  WindowModel model;

  // Checks sizes, the learning rate, then the pooling; the backend is
  // resolved by the caller.
  static NeuralResult<NHiTSForecaster> create(accelerator::BackendSelection backend, std::uint64_t input_size,
                                              std::uint64_t hidden_size, std::uint64_t epochs,
                                              double learning_rate, std::uint64_t pooling_size);
  bool is_fitted() const { return model.fitted.has_value(); }
  json::Value run_metadata_json() const { return window_metadata(model, kNHiTSKind); }
};

core::CoreResult<void> fit_nhits_model(NHiTSForecaster& forecaster, const forecasting::ForecastFrame& frame);
core::CoreResult<forecasting::ForecastResult> predict_nhits_model(const NHiTSForecaster& forecaster,
                                                                   std::uint64_t horizon);

}  // namespace venlora::neural
