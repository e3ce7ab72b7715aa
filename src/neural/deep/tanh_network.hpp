#pragma once
// The one-hidden-layer tanh network of the deep decision models, on centred
// feature rows: fixed initial weights (no draw), a 64-bit per-row SGD trainer
// on the CPU, the back ends' tanh-network training elsewhere, and the linear
// summary stored beside the network.
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

using FeatureRows = std::vector<std::vector<double>>;

struct TanhNetwork {
  // Row k: the input weights of hidden unit k.
  std::vector<std::vector<double>> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double intercept = 0.0;
};

inline constexpr std::uint64_t kTrainingEpochs = 240;

// min(max(width, 2), 8).
std::uint64_t hidden_units_for(std::uint64_t width);

// Non-empty, with a non-empty first row; every row of the first row's width
// and finite.
NeuralStatus validate_feature_matrix(const FeatureRows& rows);

// Logistic loss at rate 0.05 when `logistic`, squared error at 0.02
// otherwise; rows centred by `feature_means`.
NeuralResult<TanhNetwork> train_tanh_network_cpu(const FeatureRows& rows, std::span<const double> targets,
                                                 std::span<const double> feature_means, double initial_intercept,
                                                 bool logistic);

// Squared error: the CPU trainer on a "cpu" selection, otherwise one call of
// the back end's training in single precision.
NeuralResult<TanhNetwork> train_tanh_network(const FeatureRows& rows, std::span<const double> targets,
                                             std::span<const double> feature_means, double initial_intercept,
                                             const accelerator::BackendSelection& selection);

// A network whose output is a logit, started from the log-odds of the
// clamped base rate. Off the CPU it fits smoothed logits of the labels with
// squared error, so the result depends on the back end.
NeuralResult<TanhNetwork> train_logit_tanh_network(const FeatureRows& rows, std::span<const double> labels,
                                                   std::span<const double> feature_means, double base_rate,
                                                   const accelerator::BackendSelection& selection);

// w[j] = sum over units of output_weights[k] * hidden_weights[k][j], in
// unit order from zero.
std::vector<double> effective_feature_weights(const std::vector<std::vector<double>>& hidden_weights,
                                              std::span<const double> output_weights, std::uint64_t width);

// The column means of the rows, each summed in row order from zero.
std::vector<double> column_means(const FeatureRows& rows, std::size_t width);

}  // namespace venlora::neural::deep
