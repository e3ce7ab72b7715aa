// Per-sample Adam on the small networks, in 64-bit floats; only a large
// layer's forward product may go to a device.
#include <cmath>
#include <optional>

#include "accelerator/cpu/operations.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/mlp.hpp"
#include "neural/nn/workload.hpp"
#include "support/cancel.hpp"
#include "support/subnormals.hpp"

namespace venlora::neural::nn {

namespace {

// Decay rates of Adam's running means of the gradient (kBeta1) and of its square (kBeta2).
constexpr double kBeta1 = 0.9;
constexpr double kBeta2 = 0.999;
// Computed rather than written as 0.1, so the rounding noted here is part of every trained weight;
// a literal would change results in the last bits.
constexpr double kOneMinusBeta1 = 1.0 - kBeta1;  // 0.09999999999999998
constexpr double kOneMinusBeta2 = 1.0 - kBeta2;  // 0.0010000000000000009
// Keeps the step's divisor above zero when a weight has only seen zero gradients.
constexpr double kAdamEpsilon = 1e-8;

// Copies the shape of every weight row and bias list with zeros, so the training loop can index
// the moments with the same l, r and c as the layers.
std::vector<DenseLayer> zero_moments_like(const std::vector<DenseLayer>& layers) {
  std::vector<DenseLayer> out(layers.size());
  for (std::size_t l = 0; l < layers.size(); ++l) {
    out[l].weights.resize(layers[l].weights.size());
    for (std::size_t r = 0; r < layers[l].weights.size(); ++r) out[l].weights[r].assign(layers[l].weights[r].size(), 0.0);
    out[l].biases.assign(layers[l].biases.size(), 0.0);
  }
  return out;
}

// Zero gives 1 or -1 by its sign bit, never 0, and NaN stays NaN.
double sign_of(double x) { return std::isnan(x) ? x : std::copysign(1.0, x); }

// Derivative of the loss with respect to x, which is output minus target; a positive result pushes
// the output down.
double loss_gradient(MlpLoss loss, double x) {
  switch (loss) {
    // Linear near zero and capped beyond: 0.5 gives 0.5, -3 gives -1, and both branches meet at 1.
    case MlpLoss::SmoothL1: return std::fabs(x) < 1.0 ? x : sign_of(x);
    case MlpLoss::Mse: return 2.0 * x;
    case MlpLoss::Mae: return sign_of(x);
    case MlpLoss::Pinball: return x >= 0.0 ? 0.5 : -0.5;
  }
  return 0.0;
}

// activations[l] is the input of layer l, so there is one more entry than layers; pre[l] is that
// layer's output before rectification, which the backward pass needs for the rectifier's slope.
struct Pass {
  std::vector<std::vector<double>> activations;
  std::vector<std::vector<double>> pre;
};

Pass forward_cpu(const std::vector<DenseLayer>& layers, std::vector<double> x0) {
  Pass p;
  p.activations.push_back(std::move(x0));
  for (std::size_t l = 0; l < layers.size(); ++l) {
    VL_ASSERT(!p.activations.empty(), "activation");
    // This reference is good only until the push_back at the end of the turn, which may reallocate
    // the list.
    const auto& x = p.activations.back();
    const DenseLayer& layer = layers[l];
    const std::size_t outputs = std::min(layer.weights.size(), layer.biases.size());
    std::vector<double> z(outputs);
    for (std::size_t r = 0; r < outputs; ++r) {
      const auto& w = layer.weights[r];
      const std::size_t n = std::min(w.size(), x.size());
      double sum = -0.0;
      for (std::size_t c = 0; c < n; ++c) sum += w[c] * x[c];
      z[r] = sum + layer.biases[r];
    }
    std::vector<double> a = z;
    if (l + 1 != layers.size())
      for (double& v : a) v = v > 0.0 ? v : 0.0;
    p.pre.push_back(std::move(z));
    p.activations.push_back(std::move(a));
  }
  return p;
}

// Fills the same record as forward_cpu, so the backward pass need not know which of them ran;
// values are rounded to 32 bits on the way in and widened on return.
accelerator::AccelResult<Pass> forward_backend(const std::vector<DenseLayer>& layers, std::vector<double> x0,
                                               const accelerator::BackendSelection& selection) {
  Pass p;
  p.activations.push_back(std::move(x0));
  for (std::size_t l = 0; l < layers.size(); ++l) {
    VL_ASSERT(!p.activations.empty(), "input activation exists");
    const auto& x = p.activations.back();
    const DenseLayer& layer = layers[l];
    const std::size_t outputs = layer.weights.size();
    std::vector<std::vector<float>> row{std::vector<float>(x.begin(), x.end())};
    // Input-major order: with 2 outputs, the weight of input 3 to output 1 lands at 3 * 2 + 1 = 7.
    // Missing weights count as 0.
    std::vector<float> weights(x.size() * outputs);
    for (std::size_t c = 0; c < x.size(); ++c)
      for (std::size_t r = 0; r < outputs; ++r)
        weights[c * outputs + r] = c < layer.weights[r].size() ? static_cast<float>(layer.weights[r][c]) : 0.0f;
    const std::vector<float> biases(layer.biases.begin(), layer.biases.end());
    auto out = VL_TRY(accelerator::run_dense_layer(selection, row, weights, biases));
    VL_ASSERT(!out.empty(), "backend dense layer returns one row");
    std::vector<double> z(out.front().begin(), out.front().end());
    std::vector<double> a = z;
    if (l + 1 != layers.size())
      for (double& v : a) v = v > 0.0 ? v : 0.0;
    p.pre.push_back(std::move(z));
    p.activations.push_back(std::move(a));
  }
  return p;
}

}  // namespace

std::vector<DenseLayer> initialise_mlp_layers(std::uint64_t input_width, std::uint64_t output_width,
                                              const std::vector<std::uint64_t>& hidden_layers, std::uint64_t seed) {
  // Neighbouring entries bound one layer: 4 inputs, one hidden layer of 8 and 1 output give 4 to 8
  // and 8 to 1. Without hidden layers a single layer remains.
  std::vector<std::uint64_t> sizes{input_width};
  sizes.insert(sizes.end(), hidden_layers.begin(), hidden_layers.end());
  sizes.push_back(output_width);
  std::vector<DenseLayer> layers;
  layers.reserve(sizes.size() - 1);
  for (std::size_t l = 0; l + 1 < sizes.size(); ++l) {
    const std::uint64_t fan_in = sizes[l];
    const std::uint64_t fan_out = sizes[l + 1];
    // Scale shrinks with the number of inputs, for example 0.5 for 8 of them; the floor of 1
    // avoids dividing by zero.
    const double s = std::sqrt(2.0 / static_cast<double>(std::max<std::uint64_t>(fan_in, 1)));
    // The layer number sits in the high 32 bits, so layers differ under one seed: layer 0 with
    // seed 7 gives 4294967303.
    const std::uint64_t mix = (static_cast<std::uint64_t>(l + 1) << 32) ^ seed;
    DenseLayer layer;
    layer.weights.resize(fan_out);
    for (std::uint64_t r = 0; r < fan_out; ++r) {
      auto& row = layer.weights[r];
      row.resize(fan_in);
      for (std::uint64_t c = 0; c < fan_in; ++c) {
        const std::uint64_t k = r * fan_in + c;
        // The added ones keep either factor from being zero, which would make the sine, and so the
        // weight, zero.
        const double kk = static_cast<double>(k) + 1.0;
        const double mm = static_cast<double>(mix) + 1.0;
        // Magnitude stays within about s. The grouping of the factors matters: reordering them can
        // change the last bits of the reproducible weights.
        row[c] = ((std::sin((kk * mm) * 0.071) * 0.01) * s) * 100.0;
      }
    }
    layer.biases.assign(fan_out, 0.0);
    layers.push_back(std::move(layer));
  }
  return layers;
}

NeuralResult<MlpState> train_mlp(std::uint64_t input_width, std::uint64_t output_width,
                                 const std::vector<std::uint64_t>& hidden_layers,
                                 std::vector<NeuralTrainingSample> samples, const MlpTraining& training,
                                 std::uint64_t seed, const accelerator::BackendSelection& backend) {
  MlpState net{input_width, output_width, hidden_layers, initialise_mlp_layers(input_width, output_width, hidden_layers, seed)};
  // Nothing to learn from, so the initial network is returned as it is; zero epochs end the same
  // way.
  if (samples.empty() || output_width == 0) return net;
  auto& layers = net.layers;
  auto m = zero_moments_like(layers);
  auto v = zero_moments_like(layers);
  // Chosen once from the layer sizes, which training never changes, so every sample uses the same
  // back end.
  const accelerator::BackendSelection in_force =
      selection_for_workload(backend, accelerator::AcceleratorOperation::Dense, mlp_workload(net));
  const bool on_cpu = in_force.selected == "cpu";
  // Only the CPU path: a device may start threads, which would keep it.
  std::optional<support::FlushSubnormals> flush;
  if (on_cpu) flush.emplace();
  const double lr = training.learning_rate;
  const double decay = training.weight_decay;
  const double width = static_cast<double>(std::max<std::uint64_t>(output_width, 1));
  // Counts samples across all epochs and is not reset, because the moments also carry over from
  // epoch to epoch.
  double t = 0.0;
  for (std::uint64_t epoch = 0; epoch < training.epochs; ++epoch) {
    for (const auto& sample : samples) {
      // Tested between samples, so no update stops halfway; the error replaces the network, and
      // the training done so far is dropped.
      if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
      t += 1.0;
      std::vector<double> x0(static_cast<std::size_t>(input_width), 0.0);
      for (std::size_t i = 0; i < x0.size() && i < sample.inputs.size(); ++i) x0[i] = sample.inputs[i];
      Pass pass;
      if (on_cpu) {
        pass = forward_cpu(layers, std::move(x0));
      } else {
        auto p = forward_backend(layers, std::move(x0), in_force);
        if (!p) return std::unexpected(NeuralError::from_accelerator_error(p.error()));
        pass = std::move(*p);
      }
      const auto& output = pass.activations.back();
      // Outputs without a target produce no gradient, and the shorter delta then limits which
      // units of the last layer are updated.
      const std::size_t compared = std::min(output.size(), sample.targets.size());
      std::vector<double> delta(compared);
      for (std::size_t i = 0; i < compared; ++i)
        delta[i] = loss_gradient(training.loss, output[i] - sample.targets[i]) * sample.weight / width;
      // Undoes the pull of the zero start. At t = 1 the mean is a tenth of the gradient and bc1 is
      // about 0.1, so the quotient is the full gradient and the first step is about lr in size.
      const double bc1 = 1.0 - std::pow(kBeta1, t);
      const double bc2 = 1.0 - std::pow(kBeta2, t);
      // The test comes before the decrement, so an unsigned l visits the last layer down to 0
      // without wrapping.
      for (std::size_t l = layers.size(); l-- > 0;) {
        DenseLayer& layer = layers[l];
        const auto& x = pass.activations[l];
        // Collects, for each input of this layer, the sum of weight times delta over its units:
        // the gradient handed to the layer below.
        std::vector<double> p(x.size(), 0.0);
        const std::size_t units = std::min(layer.biases.size(), delta.size());
        for (std::size_t r = 0; r < units; ++r) {
          const double d = delta[r];
          auto& row = layer.weights[r];
          auto& mr = m[l].weights[r];
          auto& vr = v[l].weights[r];
          for (std::size_t c = 0; c < row.size(); ++c) {
            const double w = row[c];
            const double xc = c < x.size() ? x[c] : 0.0;
            // Weight decay enters the gradient itself and so passes through both moments; biases
            // below get none.
            const double g = decay * w + xc * d;
            mr[c] = g * kOneMinusBeta1 + mr[c] * kBeta1;
            vr[c] = (g * kOneMinusBeta2) * g + vr[c] * kBeta2;
            // Uses w, the value from before this step, since the forward pass ran with it; reading
            // row[c] after the update would mix two networks.
            if (c < p.size()) p[c] = p[c] + w * d;
            row[c] = w - ((mr[c] / bc1) * lr) / (std::sqrt(vr[c] / bc2) + kAdamEpsilon);
          }
          double& mb = m[l].biases[r];
          double& vb = v[l].biases[r];
          mb = d * kOneMinusBeta1 + mb * kBeta1;
          vb = (d * kOneMinusBeta2) * d + vb * kBeta2;
          layer.biases[r] = layer.biases[r] - ((mb / bc1) * lr) / (std::sqrt(vb / bc2) + kAdamEpsilon);
        }
        if (l > 0) {
          const auto& below = pass.pre[l - 1];
          const std::size_t n = std::min(below.size(), p.size());
          delta.assign(n, 0.0);
          // The rectifier passes the gradient only where its input was positive: pre-values {2,
          // -1} with p {0.3, 0.4} give {0.3, 0}.
          for (std::size_t c = 0; c < n; ++c) delta[c] = below[c] > 0.0 ? p[c] : 0.0;
        }
      }
    }
  }
  return net;
}

}  // namespace venlora::neural::nn
