/*
 * Scales windows or histories with the forecaster's scaler and, in the pooled variants, averages
 * each scaled row over chunks. Training windows become a matrix of inputs plus a vector of
 * targets, while histories stay separate vectors in their given order. Samples and histories go
 * through the same scaling and pooling helpers, which keeps both in the same units and chunk
 * layout.
 */
#include "neural/forecasting/dataloader/prepare.hpp"

namespace venlora::neural {

namespace {

// Rounds up without forming n + chunk - 1, which could wrap: 7 values in chunks of 3 give 2 + 1 =
// 3, and 0 values give 0.
std::size_t pooled_width(std::size_t n, std::size_t chunk) { return n / chunk + (n % chunk != 0 ? 1 : 0); }

// Needs a non-zero chunk, or start would never advance, and an out of at least pooled_width
// entries. Values 1, 2, 3, 4, 5 in chunks of 2 give 1.5, 3.5 and 5, the last divided by its own
// length of 1.
void mean_pool_into(std::span<const double> values, std::size_t chunk, std::span<double> out) {
  for (std::size_t c = 0, start = 0; start < values.size(); ++c, start += chunk) {
    const std::size_t end = std::min(values.size(), start + chunk);
    double sum = values[start];
    for (std::size_t i = start + 1; i < end; ++i) sum += values[i];
    out[c] = sum / static_cast<double>(end - start);
  }
}

std::vector<double> scaled(std::span<const double> values, const StandardScaler& scaler) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = scaler.transform(values[i]);
  return out;
}

}  // namespace

std::vector<double> mean_pool(std::span<const double> values, std::size_t chunk) {
  // Checked first because pooled_width divides by chunk.
  VL_ASSERT(chunk != 0, "chunk size must be non-zero");
  std::vector<double> out(pooled_width(values.size(), chunk));
  mean_pool_into(values, chunk, out);
  return out;
}

NeuralResult<nn::PreparedSamples> prepare_scaled_samples(const ForecastWindows& windows,
                                                         const StandardScaler& scaler) {
  nn::PreparedSamples out;
  out.inputs = VL_TRY(nn::Matrix<double>::create(windows.inputs.rows, windows.inputs.cols, "training windows"));
  // Both matrices have the same shape, so the flat index keeps every value at its row and column.
  for (std::size_t i = 0; i < windows.inputs.values.size(); ++i)
    out.inputs.values[i] = scaler.transform(windows.inputs.values[i]);
  out.targets = scaled(windows.targets, scaler);
  return out;
}

NeuralResult<nn::PreparedSamples> prepare_pooled_samples(const ForecastWindows& windows,
                                                         const StandardScaler& scaler, std::size_t pooling_size) {
  VL_ASSERT(pooling_size != 0, "chunk size must be non-zero");
  const std::size_t width = pooled_width(windows.inputs.cols, pooling_size);
  nn::PreparedSamples out;
  out.inputs = VL_TRY(nn::Matrix<double>::create(windows.inputs.rows, width, "training windows"));
  // One buffer serves all the windows; each pass overwrites all of it before pooling.
  std::vector<double> row(windows.inputs.cols);
  for (std::size_t s = 0; s < windows.size(); ++s) {
    const auto raw = windows.inputs.row(s);
    for (std::size_t k = 0; k < raw.size(); ++k) row[k] = scaler.transform(raw[k]);
    mean_pool_into(row, pooling_size, out.inputs.row(s));
  }
  // Targets are scaled but not pooled, so they match those of the unpooled samples.
  out.targets = scaled(windows.targets, scaler);
  return out;
}

std::vector<std::vector<double>> prepare_scaled_inputs(const std::vector<std::vector<double>>& histories,
                                                       const StandardScaler& scaler) {
  std::vector<std::vector<double>> out;
  out.reserve(histories.size());
  for (const auto& h : histories) out.push_back(scaled(h, scaler));
  return out;
}

std::vector<std::vector<double>> prepare_pooled_inputs(const std::vector<std::vector<double>>& histories,
                                                       const StandardScaler& scaler, std::size_t pooling_size) {
  std::vector<std::vector<double>> out;
  out.reserve(histories.size());
  // Each history is pooled from its own start and length, so histories of different lengths can
  // give different widths. The zero-chunk check sits inside mean_pool and does not run when there
  // are no histories.
  for (const auto& h : histories) out.push_back(mean_pool(scaled(h, scaler), pooling_size));
  return out;
}

}  // namespace venlora::neural
