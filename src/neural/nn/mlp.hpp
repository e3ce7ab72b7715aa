#pragma once
// Small fully connected networks held as plain records (one row of weights
// per output unit), their forward passes and their per-sample Adam training.
// Hidden layers are rectified; the last layer is linear.
#include <cstdint>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::nn {

struct DenseLayer {
  std::vector<std::vector<double>> weights;  // weights[output][input]
  std::vector<double> biases;
  bool operator==(const DenseLayer&) const = default;
};

struct MlpState {
  std::uint64_t input_width = 0;
  std::uint64_t output_width = 0;
  std::vector<std::uint64_t> hidden_layers;
  std::vector<DenseLayer> layers;
  bool operator==(const MlpState&) const = default;
};

// Layers with at least this many weights (or a batch with this much work)
// may go to an accelerator; anything smaller runs on the CPU kernel.
inline constexpr std::uint64_t kMlpDeviceWork = 16384;

// The largest rows × first-row length over the layers (saturating).
std::uint64_t mlp_workload(const MlpState& net);

// One row in 64-bit floats; never fails.
std::vector<double> mlp_forward_cpu(const MlpState& net, const std::vector<double>& row);
// One row through the dense-layer kernel in 32-bit floats.
accelerator::AccelResult<std::vector<double>> mlp_forward_backend(const MlpState& net, const std::vector<double>& row,
                                                                  const accelerator::BackendSelection& selection);
// Many rows, each with the numbers mlp_forward_backend gives it alone: the
// selection in force is a single row's, and on the CPU kernel one call per
// layer runs them all (its rows do not interact).
accelerator::AccelResult<std::vector<std::vector<double>>> mlp_forward_rows(
    const MlpState& net, const std::vector<std::vector<double>>& rows, const accelerator::BackendSelection& selection);
// Many rows: one backend call per layer when a device takes the work.
accelerator::AccelResult<std::vector<std::vector<double>>> mlp_forward_batch(
    const MlpState& net, const std::vector<std::vector<double>>& rows, const accelerator::BackendSelection& selection);

struct NeuralTrainingSample {
  std::vector<double> inputs;
  std::vector<double> targets;
  double weight = 1.0;
};

enum class MlpLoss : std::uint8_t { SmoothL1, Mse, Mae, Pinball };

struct MlpTraining {
  std::uint64_t epochs = 1;
  double learning_rate = 0.01;
  double weight_decay = 0.0;
  MlpLoss loss = MlpLoss::SmoothL1;
};

// Deterministic initial layers for [input] + hidden + [output].
std::vector<DenseLayer> initialise_mlp_layers(std::uint64_t input_width, std::uint64_t output_width,
                                              const std::vector<std::uint64_t>& hidden_layers, std::uint64_t seed);

// Initialises and trains one network, one Adam step per sample, samples in
// order every epoch. Stops between samples on Ctrl-C.
NeuralResult<MlpState> train_mlp(std::uint64_t input_width, std::uint64_t output_width,
                                 const std::vector<std::uint64_t>& hidden_layers,
                                 std::vector<NeuralTrainingSample> samples, const MlpTraining& training,
                                 std::uint64_t seed, const accelerator::BackendSelection& backend);

}  // namespace venlora::neural::nn
