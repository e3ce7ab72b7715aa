#pragma once
// Batched scoring of a stored network or affine scorer through the compute
// back ends. Work below the accelerated minimum runs on the CPU whatever the
// stored selection says; nothing else is resolved again.
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/deep/tanh_network.hpp"
#include "neural/error.hpp"

namespace venlora::neural::deep {

// base[r] + sum over units of tanh(h_k) * output_weights[k], h from the
// dense layer in single precision, each 32-bit tanh widened before the
// product. Rows longer than `feature_means` lose their trailing columns.
NeuralResult<std::vector<double>> predict_batched_tanh_network(
    const accelerator::BackendSelection& selection, const FeatureRows& rows, std::span<const double> feature_means,
    const std::vector<std::vector<double>>& hidden_weights, std::span<const double> hidden_biases,
    std::span<const double> output_weights, std::span<const double> base);

// base[r] + sum over columns of (row[j] - mean[j]) * weight[j], in 64 bits
// on the CPU; on a device, in single precision about the means, a column
// whose mean would cost its differences precision centred in double first.
NeuralResult<std::vector<double>> predict_batched_affine_scores(const accelerator::BackendSelection& selection,
                                                                const FeatureRows& rows,
                                                                std::span<const double> feature_means,
                                                                std::span<const double> weights,
                                                                std::span<const double> base);

}  // namespace venlora::neural::deep
