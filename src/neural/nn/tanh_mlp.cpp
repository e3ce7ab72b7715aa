/*
 * Builds, trains and evaluates a network with one hidden layer, either in doubles on the calling
 * thread or through 32-bit copies handed to a back end. The two operations choose their route
 * separately: training looks only at whether the selection is "cpu", batch prediction also weighs
 * the size of the batch, so a network trained on a device can still answer small batches in
 * doubles. Parameters travel to the back end as one flat vector and return in the same order. On
 * either route the caller's network is written only after training has succeeded.
 */
#include "neural/nn/tanh_mlp.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "accelerator/training/training.hpp"
#include "neural/nn/dense_tanh.hpp"
#include "neural/nn/packing.hpp"
#include "neural/nn/workload.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"

namespace venlora::neural::nn {

namespace {

constexpr const char* kShortRow = "NBEATS input is shorter than input_size";
// Samples between two looks at a stop request: well under a second of work.
constexpr std::size_t kCancelStride = 4096;

// Shortest first: a row longer than the network is cut.
double dot_from_negative_zero(std::span<const double> a, std::span<const double> b) {
  // Adding to -0.0 leaves the other operand unchanged, its sign included, so a sum of nothing but
  // negative zeros stays -0.0; a start at 0.0 would turn it into +0.0. An empty span gives -0.0.
  double d = -0.0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) d += a[i] * b[i];
  return d;
}

// Updates `net` in place after each sample, so a stop leaves it partly trained; train_basis_blocks
// passes a copy for that reason. `h` and `w` are scratch space of hidden_width entries, allocated
// once by the caller: `h` takes the activations, `w` the output weights as they stood before the
// update.
void train_on_cpu(TanhMlp& net, const PreparedSamples& samples, std::uint64_t epochs, double lr,
                  std::vector<double>& h, std::vector<double>& w, std::size_t& since_check, bool& stopped) {
  const std::size_t n = net.input_width();
  const std::size_t hidden = net.hidden_width();
  // Sample rows may be narrower or wider than the network. Only the shared columns are read and
  // updated, while the step between two units' weights stays `n`, the full input width.
  const std::size_t width = std::min(n, samples.inputs.cols);
  double* weights = net.hidden_weights.values.data();
  double* hb = net.hidden_biases.data();
  double* ow = net.output_weights.data();
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    for (std::size_t s = 0; s < samples.size(); ++s) {
      // The count runs on across epochs, so small sample sets reach a check too: with 3 samples,
      // the 4096th falls in epoch 1366. The check comes before the sample is used, so no update is
      // cut in half.
      if (++since_check == kCancelStride) {
        since_check = 0;
        if (cancel::requested()) {
          stopped = true;
          return;
        }
      }
      const double* x = samples.inputs.values.data() + s * samples.inputs.cols;
      for (std::size_t j = 0; j < hidden; ++j) {
        const double* row = weights + j * n;
        double d = -0.0;
        for (std::size_t k = 0; k < width; ++k) d += x[k] * row[k];
        h[j] = std::tanh(hb[j] + d);
      }
      double o = -0.0;
      for (std::size_t j = 0; j < hidden; ++j) o += ow[j] * h[j];
      // Derivative of the squared error with respect to the prediction. A prediction of 1.5
      // against a target of 1.0 gives g = 1.0; at lr = 0.1 the output bias then falls by 0.1.
      const double g = 2.0 * ((net.output_bias + o) - samples.targets[s]);
      const double v = lr * g;
      // The hidden layer's gradient needs the output weights that produced this prediction, and
      // the next loop overwrites them.
      std::copy(ow, ow + hidden, w.begin());
      for (std::size_t j = 0; j < hidden; ++j) ow[j] -= h[j] * v;
      net.output_bias -= v;
      for (std::size_t j = 0; j < hidden; ++j) {
        // 1 - h² is the slope of tanh at the unit's input. A unit at h = 0 passes on the full
        // gradient, one close to 1 or -1 hardly moves.
        const double d = g * w[j] * (1.0 - h[j] * h[j]) * lr;
        hb[j] -= d;
        double* row = weights + j * n;
        for (std::size_t k = 0; k < width; ++k) row[k] -= x[k] * d;
      }
    }
  }
}

}  // namespace

NeuralResult<TanhMlp> init_tanh_mlp(std::uint64_t input_width, std::uint64_t hidden_width, double phase_step,
                                    accelerator::BackendSelection backend) {
  // The flat parameter vector of the accelerated training is the largest buffer.
  const std::uint64_t parameters =
      memory::saturating_add(memory::saturating_mul(hidden_width, memory::saturating_add(input_width, 2)), 1);
  // The count is hidden x (input + 2) + 1, so 4 inputs and 3 units make 3 x 6 + 1 = 19 values,
  // each charged as a double plus its float copy. It saturates because a wrapped product could
  // look small enough to pass.
  VL_CHECK(check_allocation(parameters, sizeof(double) + sizeof(float), "network parameters"));
  TanhMlp net;
  net.hidden_weights = VL_TRY(Matrix<double>::create(hidden_width, input_width, "network parameters"));
  try {
    net.hidden_biases.assign(hidden_width, 0.0);
    net.output_weights.resize(hidden_width);
  } catch (const std::bad_alloc&) {
    return neural_error("network parameters of " + std::to_string(parameters) + " values cannot be allocated");
  }
  const double in = static_cast<double>(input_width);
  auto& weights = net.hidden_weights.values;
  // Counting from e + 1 keeps the first weight from being sin(0) = 0. The index runs through all
  // rows, so with 4 inputs unit 1 begins at sin(5 x phase_step) / 4 and not with a copy of unit
  // 0's weights.
  for (std::size_t e = 0; e < weights.size(); ++e)
    weights[e] = std::sin(static_cast<double>(e + 1) * phase_step) / in;
  const double hw = static_cast<double>(hidden_width);
  for (std::size_t k = 0; k < net.output_weights.size(); ++k)
    net.output_weights[k] = std::cos(static_cast<double>(k + 3) * phase_step) / hw;
  net.output_bias = 0.0;
  net.backend = std::move(backend);
  return net;
}

// Row length is not checked here: a short row yields activations from the inputs it has.
// predict_tanh_mlp_row therefore tests the length before calling.
void hidden_activations(const TanhMlp& net, std::span<const double> row, std::span<double> out) {
  for (std::size_t k = 0; k < net.hidden_width(); ++k)
    out[k] = std::tanh(net.hidden_biases[k] + dot_from_negative_zero(row, net.hidden_weights.row(k)));
}

std::vector<double> hidden_activations(const TanhMlp& net, std::span<const double> row) {
  std::vector<double> h(net.hidden_width());
  hidden_activations(net, row, h);
  return h;
}

NeuralResult<double> predict_tanh_mlp_row(const TanhMlp& net, std::span<const double> row) {
  if (row.size() < net.input_width()) return neural_error(kShortRow);
  const auto h = hidden_activations(net, row);
  return net.output_bias + dot_from_negative_zero(net.output_weights, h);
}

NeuralResult<std::vector<double>> collect_row_predictions(const TanhMlp& net,
                                                          const std::vector<std::vector<double>>& rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(VL_TRY(predict_tanh_mlp_row(net, row)));
  return out;
}

NeuralResult<std::vector<double>> predict_tanh_mlp_batch(const TanhMlp& net,
                                                         const std::vector<std::vector<double>>& rows) {
  // 100 rows on 24 inputs and 32 units count as 76,800. Saturation keeps an enormous product at
  // the top of the range, where wrapping could make it pass for a small one.
  const std::uint64_t workload =
      memory::saturating_mul(memory::saturating_mul(rows.size(), net.input_width()), net.hidden_width());
  if (!takes_accelerated_path(net.backend, workload)) return collect_row_predictions(net, rows);
  // All rows are checked before anything is packed, so a short row gives the same error here as on
  // the CPU route.
  for (const auto& row : rows)
    if (row.size() < net.input_width()) return neural_error(kShortRow);
  // The hidden weights are stored unit by unit and have to be turned to input-major order. The
  // output weights need no such step: with a single output unit both orders are the same sequence.
  // For the same reason the second layer's bias is a vector of one.
  const auto outputs = VL_TRY(run_dense_tanh_dense_f32(
      net.backend, pack_rows_f32(rows, net.input_width()), transpose_input_major_f32(net.hidden_weights.view()),
      to_f32(net.hidden_biases), to_f32(net.output_weights), std::vector<float>{static_cast<float>(net.output_bias)}));
  std::vector<double> out(outputs.size());
  for (std::size_t r = 0; r < outputs.size(); ++r) {
    VL_ASSERT(!outputs[r].empty(), "dense layer returns one output per row");
    out[r] = static_cast<double>(outputs[r][0]);
  }
  return out;
}

NeuralStatus train_basis_blocks(TanhMlp& net, const PreparedSamples& samples, std::uint64_t epochs,
                                double learning_rate) {
  if (net.backend.selected == "cpu") {
    // Trained on a copy, so that a stop leaves the network as it was.
    TanhMlp work = net;
    std::vector<double> h(net.hidden_width()), w(net.hidden_width());
    std::size_t since_check = 0;
    bool stopped = false;
    train_on_cpu(work, samples, epochs, learning_rate, h, w, since_check, stopped);
    if (stopped) return neural_error(cancel::kCancelledMessage);
    net = std::move(work);
    return {};
  }
  std::vector<std::vector<float>> rows;
  rows.reserve(samples.size());
  for (std::size_t s = 0; s < samples.size(); ++s)
    rows.push_back(truncate_row_f32(samples.inputs.row(s), net.input_width()));
  const auto targets = to_f32(samples.targets);
  auto parameters = pack_parameters_f32(net);
  // `parameters` goes in with the starting values and holds the trained ones afterwards. A failure
  // returns from here, before `net` is touched.
  VL_CHECK(from_accelerator(accelerator::run_tanh_mlp_training(net.backend, rows, targets, net.hidden_width(),
                                                               epochs, static_cast<float>(learning_rate),
                                                               parameters)));
  unpack_parameters_f32(parameters, net);
  return {};
}

// With 4 inputs and 3 units, the hidden weights fill 0 to 11, the hidden biases 12 to 14, the
// output weights 15 to 17, and the output bias sits at 18.
std::vector<float> pack_parameters_f32(const TanhMlp& net) {
  const std::size_t hidden = net.hidden_width();
  std::vector<float> out(hidden * (net.input_width() + 2) + 1);
  std::size_t at = 0;
  for (double v : net.hidden_weights.values) out[at++] = static_cast<float>(v);
  for (double v : net.hidden_biases) out[at++] = static_cast<float>(v);
  for (double v : net.output_weights) out[at++] = static_cast<float>(v);
  out[at] = static_cast<float>(net.output_bias);
  return out;
}

// Reads the groups in the order pack_parameters_f32 writes them, so the two must change together.
// The loops run over the network's existing storage, which must already have its final sizes.
void unpack_parameters_f32(std::span<const float> p, TanhMlp& net) {
  // Compares the total length only; groups in the wrong order would pass.
  VL_ASSERT(p.size() == net.hidden_width() * (net.input_width() + 2) + 1, "parameter vector matches the network");
  std::size_t at = 0;
  for (double& v : net.hidden_weights.values) v = p[at++];
  for (double& v : net.hidden_biases) v = p[at++];
  for (double& v : net.output_weights) v = p[at++];
  net.output_bias = p[at];
}

}  // namespace venlora::neural::nn
