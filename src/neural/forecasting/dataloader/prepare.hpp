#pragma once
// Windows and histories into network inputs: every value scaled by the
// forecaster's scaler, then, for N-HiTS, mean-pooled over chunks of
// pooling_size values (the last chunk may be shorter).
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "neural/forecasting/dataloader/windows.hpp"
#include "neural/nn/tanh_mlp.hpp"
#include "neural/scaler/scaler.hpp"

namespace venlora::neural {

// ceil(n / chunk) values, each its chunk's left-to-right sum over the chunk's
// own length. chunk 0 is an internal failure.
std::vector<double> mean_pool(std::span<const double> values, std::size_t chunk);

// Scaled inputs and targets, one sample per window.
NeuralResult<nn::PreparedSamples> prepare_scaled_samples(const ForecastWindows& windows,
                                                         const StandardScaler& scaler);
NeuralResult<nn::PreparedSamples> prepare_pooled_samples(const ForecastWindows& windows,
                                                         const StandardScaler& scaler, std::size_t pooling_size);

std::vector<std::vector<double>> prepare_scaled_inputs(const std::vector<std::vector<double>>& histories,
                                                       const StandardScaler& scaler);
std::vector<std::vector<double>> prepare_pooled_inputs(const std::vector<std::vector<double>>& histories,
                                                       const StandardScaler& scaler, std::size_t pooling_size);

}  // namespace venlora::neural
