#include "neural/deep/batched.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/memory.hpp"

namespace venlora::neural::deep {

namespace va = accelerator;

NeuralResult<std::vector<double>> predict_batched_tanh_network(
    const va::BackendSelection& selection, const FeatureRows& rows, std::span<const double> feature_means,
    const std::vector<std::vector<double>>& hidden_weights, std::span<const double> hidden_biases,
    std::span<const double> output_weights, std::span<const double> base) {
  if (base.size() != rows.size() || hidden_biases.size() != hidden_weights.size())
    return neural_error("invalid batched tanh-network shape");
  const std::size_t inputs = feature_means.size();
  const std::size_t hidden = hidden_weights.size();
  std::vector<std::vector<float>> centred(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t n = std::min(rows[i].size(), inputs);
    centred[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) centred[i][j] = static_cast<float>(rows[i][j] - feature_means[j]);
  }
  // Input-major: input j, unit k at j * hidden + k. The sizes come from a
  // stored artifact, so the product is bounded before it is allocated.
  VL_CHECK(nn::check_allocation(memory::saturating_mul(inputs, hidden), sizeof(float), "dense weight matrix"));
  std::vector<float> matrix(inputs * hidden, 0.0f);
  for (std::size_t k = 0; k < hidden; ++k) {
    const auto& row = hidden_weights[k];
    const std::size_t n = std::min(row.size(), inputs);
    for (std::size_t j = 0; j < n; ++j) matrix[j * hidden + k] = static_cast<float>(row[j]);
  }
  std::vector<float> biases(hidden);
  for (std::size_t k = 0; k < hidden; ++k) biases[k] = static_cast<float>(hidden_biases[k]);
  const std::uint64_t workload = memory::saturating_mul(memory::saturating_mul(rows.size(), inputs), hidden);
  const auto where = nn::selection_for_workload(selection, va::AcceleratorOperation::Dense, workload);
  auto pre = VL_TRY(from_accelerator(va::run_dense_layer(where, centred, matrix, biases)));
  std::vector<double> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& h = pre[r];
    const std::size_t units = std::min(h.size(), output_weights.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < units; ++k) sum += static_cast<double>(std::tanh(h[k])) * output_weights[k];
    out[r] = base[r] + sum;
  }
  return out;
}

NeuralResult<std::vector<double>> predict_batched_affine_scores(const va::BackendSelection& selection,
                                                                const FeatureRows& rows,
                                                                std::span<const double> feature_means,
                                                                std::span<const double> weights,
                                                                std::span<const double> base) {
  const std::uint64_t workload = memory::saturating_mul(rows.size(), weights.size());
  const auto where = nn::selection_for_workload(selection, va::AcceleratorOperation::Affine, workload);
  if (where.selected == "cpu" || rows.empty())
    return from_accelerator(va::run_affine_scores(where, rows, feature_means, weights, base));
  // A device rounds features and means to single precision before it takes
  // their differences: a column far from zero against its spread about its
  // mean is centred in double first, and scored about a mean of 0.
  const std::size_t width = feature_means.size();
  std::vector<double> means(feature_means.begin(), feature_means.end()), column(rows.size());
  FeatureRows centred;
  for (std::size_t k = 0; k < width; ++k) {
    bool complete = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      complete = complete && rows[r].size() == width;
      column[r] = complete ? rows[r][k] : 0.0;
    }
    // A row of another width is the operation's to refuse, as it is.
    if (!complete) break;
    if (!va::level_costs_precision(column, feature_means[k], va::NarrowedUse::difference)) continue;
    if (centred.empty()) centred = rows;
    for (auto& row : centred) row[k] -= feature_means[k];
    means[k] = 0.0;
  }
  // A column beyond single precision's range goes scaled by a power of two,
  // its mean with it and its weight by the inverse power, which leaves every
  // product as it is. Where the weight cannot take the power, the CPU scores.
  std::vector<double> scaled_weights(weights.begin(), weights.end());
  const bool complete = std::ranges::all_of(rows, [&](const auto& row) { return row.size() == width; });
  for (std::size_t k = 0; complete && k < width && k < weights.size(); ++k) {
    const FeatureRows& source = centred.empty() ? rows : centred;
    double largest = std::fabs(means[k]);
    for (const auto& row : source) largest = std::max(largest, std::fabs(row[k]));
    const int e = va::narrowing_exponent(largest, va::NarrowedUse::difference);
    if (e == 0) continue;
    if (centred.empty()) centred = rows;
    for (auto& row : centred) row[k] = std::ldexp(row[k], -e);
    means[k] = std::ldexp(means[k], -e);
    scaled_weights[k] = std::ldexp(weights[k], e);
  }
  if (va::narrowing_exponent(scaled_weights, va::NarrowedUse::difference) != 0) {
    const auto cpu = nn::selection_for_workload(where, va::AcceleratorOperation::Affine, 0);
    return from_accelerator(va::run_affine_scores(cpu, rows, feature_means, weights, base));
  }
  return from_accelerator(
      va::run_affine_scores(where, centred.empty() ? rows : centred, means, scaled_weights, base));
}

}  // namespace venlora::neural::deep
