#pragma once
// The window forecasters' network: input_width inputs, one layer of
// hidden_width tanh units, one linear output. Initial weights are fixed sine
// and cosine functions of their position, so a fit needs no seed. On "cpu"
// it trains and predicts in 64-bit floats; any other selection trains in one
// back-end call and predicts large batches on the device, in 32-bit floats.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"
#include "neural/nn/matrix.hpp"

namespace venlora::neural::nn {

struct TanhMlp {
  // hidden_width x input_width: unit j's weight for input k at (j, k).
  Matrix<double> hidden_weights;
  std::vector<double> hidden_biases;
  std::vector<double> output_weights;
  double output_bias = 0.0;
  accelerator::BackendSelection backend;

  std::size_t input_width() const { return hidden_weights.cols; }
  std::size_t hidden_width() const { return hidden_weights.rows; }

  friend bool operator==(const TanhMlp&, const TanhMlp&) = default;
};

// Training material: one row of (scaled) inputs per sample, and its target.
struct PreparedSamples {
  Matrix<double> inputs;
  std::vector<double> targets;

  std::size_t size() const { return targets.size(); }
};

// Hidden weight e (flat, row-major) is sin((e + 1) c) / input_width, output
// weight k is cos((k + 3) c) / hidden_width, biases 0. Sizes whose storage
// cannot be had are refused.
NeuralResult<TanhMlp> init_tanh_mlp(std::uint64_t input_width, std::uint64_t hidden_width, double phase_step,
                                    accelerator::BackendSelection backend);

// h_k = tanh(bias_k + d_k), d_k summed from -0.0 over the first
// min(row length, input_width) inputs in index order. `out` holds hidden_width.
void hidden_activations(const TanhMlp& network, std::span<const double> row, std::span<double> out);
std::vector<double> hidden_activations(const TanhMlp& network, std::span<const double> row);

// output_bias + the index-ordered sum of output_weights[k] h_k; a row shorter
// than input_width is refused.
NeuralResult<double> predict_tanh_mlp_row(const TanhMlp& network, std::span<const double> row);
// Row by row on the calling thread; the first failing row ends it.
NeuralResult<std::vector<double>> collect_row_predictions(const TanhMlp& network,
                                                          const std::vector<std::vector<double>>& rows);
// One prediction per row: on the CPU for "cpu" or a workload (rows x
// input_width x hidden_width) below the accelerated minimum, else through two
// dense layers of the selected back end.
NeuralResult<std::vector<double>> predict_tanh_mlp_batch(const TanhMlp& network,
                                                         const std::vector<std::vector<double>>& rows);

// Per-sample gradient descent on the squared error, samples in order, epoch
// after epoch. On a failure (a back end's, or a stop on request) the network
// keeps its values from before the call.
NeuralStatus train_basis_blocks(TanhMlp& network, const PreparedSamples& samples, std::uint64_t epochs,
                                double learning_rate);

// [hidden weights row-major, hidden biases, output weights, output bias],
// hidden_width x (input_width + 2) + 1 values: the layout of the back end's
// tanh-network training.
std::vector<float> pack_parameters_f32(const TanhMlp& network);
// The trained vector back into the four groups, widened to 64 bits.
void unpack_parameters_f32(std::span<const float> parameters, TanhMlp& network);

}  // namespace venlora::neural::nn
