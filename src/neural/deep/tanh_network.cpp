/*
 * Trains a one-hidden-layer tanh network by gradient descent from fixed starting weights, so a fit
 * draws no random numbers here. On the CPU the network is updated in double after each row. On
 * another back end the centred rows and targets are narrowed to float, the parameters travel as
 * one flat vector, and the result is widened into the same record. The logit trainer turns a base
 * rate into a starting intercept, then uses the logistic CPU loss or passes transformed labels to
 * the squared-error trainer. Rows and targets are checked before training starts.
 */
#include "neural/deep/tanh_network.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "accelerator/routing/level.hpp"
#include "accelerator/training/training.hpp"
#include "neural/nn/tanh_mlp.hpp"
#include "support/cancel.hpp"

namespace venlora::neural::deep {

namespace va = accelerator;

namespace {

// Shrinks the hidden and output weights in the CPU steps; the biases and the intercept are updated
// without it.
constexpr double kWeightDecay = 0.0001;

bool is_cpu(const va::BackendSelection& selection) { return selection.selected == "cpu"; }

// ((((k + 1)(j + 3)) mod 7) - 3): one of -3 ... 3.
int initial_weight_step(std::uint64_t k, std::uint64_t j) {
  // The remainder is cast to int before 3 is subtracted, because an unsigned 0 - 3 would wrap. For
  // k = 1, j = 0 it is 2 * 3 mod 7 - 3 = 3, a starting weight of 0.09.
  return static_cast<int>(((k + 1) * (j + 3)) % 7) - 3;
}

TanhNetwork initial_network(std::size_t hidden, std::size_t width, double intercept) {
  TanhNetwork net;
  net.hidden_weights.assign(hidden, std::vector<double>(width));
  for (std::size_t k = 0; k < hidden; ++k)
    for (std::size_t j = 0; j < width; ++j) net.hidden_weights[k][j] = initial_weight_step(k, j) * 0.03;
  net.hidden_biases.assign(hidden, 0.0);
  net.output_weights.resize(hidden);
  // The alternating sign also separates units 0 and 7, whose input weights start equal because k +
  // 1 is 1 and 8, the same modulo 7. With equal output weights too, they would receive identical
  // updates and stay copies of each other.
  for (std::size_t k = 0; k < hidden; ++k) net.output_weights[k] = k % 2 == 0 ? 0.05 : -0.05;
  net.intercept = intercept;
  return net;
}

// The same start in single precision, held widened in the window network's
// record so that its packing gives exactly these 32-bit values.
nn::TanhMlp initial_network_f32(std::size_t hidden, std::size_t width, double intercept) {
  nn::TanhMlp net;
  net.hidden_weights.rows = hidden;
  net.hidden_weights.cols = width;
  net.hidden_weights.values.resize(hidden * width);
  // The product is taken in 32 bits with 0.03f; rounding the double product instead could land on
  // a neighbouring float.
  for (std::size_t k = 0; k < hidden; ++k)
    for (std::size_t j = 0; j < width; ++j)
      net.hidden_weights(k, j) = static_cast<float>(initial_weight_step(k, j)) * 0.03f;
  net.hidden_biases.assign(hidden, 0.0);
  net.output_weights.resize(hidden);
  for (std::size_t k = 0; k < hidden; ++k) net.output_weights[k] = k % 2 == 0 ? 0.05f : -0.05f;
  net.output_bias = static_cast<float>(intercept);
  return net;
}

// Targets far from zero keep in 32 bits only steps of their level's size:
// where the initial intercept exceeds 2^16 times the targets' spread about it
// (their median distance from it, so that one target far from the rest
// cannot disarm the rule), the trainer runs about it and it is added back in
// double. Elsewhere rounding costs at most 2^-8 of that spread, and the
// targets are rounded as they are.
double target_level(std::span<const double> targets, double initial_intercept) {
  return va::is_level_against_spread(targets, initial_intercept) ? initial_intercept : 0.0;
}

NeuralStatus check_targets(const FeatureRows& rows, std::span<const double> targets) {
  // The trainers index targets by row number, so a shorter span would be read past its end.
  if (targets.size() != rows.size()) return neural_error("labels must match feature row count");
  return {};
}

}  // namespace

// Width 1 gives 2 units, 5 gives 5 and 40 gives 8. The upper bound is also the size of the
// activation array in the CPU trainer, so the two must change together.
std::uint64_t hidden_units_for(std::uint64_t width) { return std::min<std::uint64_t>(std::max<std::uint64_t>(width, 2), 8); }

NeuralStatus validate_feature_matrix(const FeatureRows& rows) {
  if (rows.empty() || rows.front().empty()) return neural_error("feature matrix must be non-empty");
  const std::size_t width = rows.front().size();
  for (const auto& row : rows) {
    // One NaN or infinity would pass through the activations into the shared weights and from
    // there into the later rows' updates.
    if (row.size() != width || !std::ranges::all_of(row, [](double v) { return std::isfinite(v); }))
      return neural_error("feature matrix rows must be finite and have the same width");
  }
  return {};
}

// Needs at least one row, since the sums are divided by the row count. A row shorter than width
// adds nothing to its absent columns but still counts in the divisor.
std::vector<double> column_means(const FeatureRows& rows, std::size_t width) {
  std::vector<double> means(width, 0.0);
  for (const auto& row : rows)
    for (std::size_t j = 0; j < width && j < row.size(); ++j) means[j] += row[j];
  const double n = static_cast<double>(rows.size());
  for (double& m : means) m /= n;
  return means;
}

NeuralResult<TanhNetwork> train_tanh_network_cpu(const FeatureRows& rows, std::span<const double> targets,
                                                 std::span<const double> feature_means, double initial_intercept,
                                                 bool logistic) {
  VL_CHECK(validate_feature_matrix(rows));
  VL_CHECK(check_targets(rows, targets));
  const std::size_t width = rows.front().size();
  const std::size_t hidden = hidden_units_for(width);
  TanhNetwork net = initial_network(hidden, width, initial_intercept);
  const double rate = logistic ? 0.05 : 0.02;
  // Centred once per row visit into one buffer; the means may be shorter
  // than a row only through a caller's fault, so they bound the centring.
  std::vector<double> x(width, 0.0);
  // Activations of the current row, kept from the forward pass for the update; hidden is at most
  // 8, so they fit.
  std::array<double, 8> a{};
  for (std::uint64_t epoch = 0; epoch < kTrainingEpochs; ++epoch) {
    // Checked once per epoch, so a cancelled fit ends with an error and its partly trained network
    // is dropped.
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      for (std::size_t j = 0; j < width; ++j) x[j] = row[j] - (j < feature_means.size() ? feature_means[j] : 0.0);
      double z = net.intercept;
      for (std::size_t k = 0; k < hidden; ++k) {
        const auto& w = net.hidden_weights[k];
        double s = 0.0;
        for (std::size_t j = 0; j < width; ++j) s += w[j] * x[j];
        a[k] = std::tanh(net.hidden_biases[k] + s);
      }
      for (std::size_t k = 0; k < hidden; ++k) z += a[k] * net.output_weights[k];
      const double y = targets[i];
      // The derivative of the loss by the output z. With squared error, z = 1.5 and y = 1 give g =
      // 1, and at rate 0.02 the intercept falls by 0.02. The logistic form is the predicted
      // probability less the label.
      const double g = logistic ? 1.0 / (1.0 + std::exp(-z)) - y : 2.0 * (z - y);
      net.intercept -= rate * g;
      for (std::size_t k = 0; k < hidden; ++k) {
        // The output weight from before this row's step is kept, because the hidden delta must use
        // the weight that produced z, not the one updated on the next line.
        const double v = net.output_weights[k];
        net.output_weights[k] = v - rate * (kWeightDecay * v + g * a[k]);
        // 1 - a² is the derivative of tanh, so a unit near saturation hardly moves: a = 0.99
        // leaves a factor of about 0.02.
        const double delta = (1.0 - a[k] * a[k]) * g * v;
        net.hidden_biases[k] -= rate * delta;
        auto& w = net.hidden_weights[k];
        for (std::size_t j = 0; j < width; ++j) w[j] -= rate * (kWeightDecay * w[j] + delta * x[j]);
      }
    }
  }
  return net;
}

NeuralResult<TanhNetwork> train_tanh_network(const FeatureRows& rows, std::span<const double> targets,
                                             std::span<const double> feature_means, double initial_intercept,
                                             const va::BackendSelection& selection) {
  if (is_cpu(selection)) return train_tanh_network_cpu(rows, targets, feature_means, initial_intercept, false);
  VL_CHECK(validate_feature_matrix(rows));
  VL_CHECK(check_targets(rows, targets));
  const std::size_t width = rows.front().size();
  const std::size_t hidden = hidden_units_for(width);
  // With a nonzero level the network starts from intercept 0 and learns the targets' offsets from
  // that level.
  const double level = target_level(targets, initial_intercept);
  nn::TanhMlp net = initial_network_f32(hidden, width, initial_intercept - level);
  std::vector<float> parameters = nn::pack_parameters_f32(net);
  std::vector<std::vector<float>> centred(rows.size());
  // Centring is done in double before narrowing. A value of 1000000.01 about a mean of 1000000
  // keeps its 0.01, whereas floats near a million are 0.0625 apart.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t n = std::min(rows[i].size(), feature_means.size());
    centred[i].resize(n);
    for (std::size_t j = 0; j < n; ++j) centred[i][j] = static_cast<float>(rows[i][j] - feature_means[j]);
  }
  std::vector<float> y(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) y[i] = static_cast<float>(targets[i] - level);
  VL_CHECK(from_accelerator(
      va::run_tanh_mlp_training(selection, centred, y, hidden, kTrainingEpochs, 0.02f, parameters)));
  // The trained values come back in the flat vector, and net supplies the shape to unpack them
  // into.
  nn::unpack_parameters_f32(parameters, net);
  TanhNetwork out;
  out.hidden_weights.resize(hidden);
  for (std::size_t k = 0; k < hidden; ++k) {
    const auto r = net.hidden_weights.row(k);
    out.hidden_weights[k].assign(r.begin(), r.end());
  }
  out.hidden_biases = std::move(net.hidden_biases);
  out.output_weights = std::move(net.output_weights);
  // Adding a zero level would turn an intercept of -0.0 into +0.0.
  out.intercept = level == 0.0 ? net.output_bias : level + net.output_bias;
  return out;
}

NeuralResult<TanhNetwork> train_logit_tanh_network(const FeatureRows& rows, std::span<const double> labels,
                                                   std::span<const double> feature_means, double base_rate,
                                                   const va::BackendSelection& selection) {
  // Keeps the log-odds finite: a base rate of 0 starts at about -13.8 and a rate of 1 at about
  // 13.8.
  const double p = std::min(std::max(base_rate, 0.000001), 0.999999);
  const double intercept = std::log(p / (1.0 - p));
  if (is_cpu(selection)) return train_tanh_network_cpu(rows, labels, feature_means, intercept, true);
  std::vector<double> logits(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Labels 0 and 1 become 0.05 and 0.95, whose logits are about -2.94 and 2.94; unsmoothed they
    // would be infinite. The outer clamp holds labels outside 0 to 1 to the same limits.
    const double q = std::min(std::max(0.9 * labels[i] + 0.05, 0.05), 0.95);
    logits[i] = std::log(q / (1.0 - q));
  }
  return train_tanh_network(rows, logits, feature_means, intercept, selection);
}

// These are the input slopes the network would have if each tanh were the identity, so biases and
// saturation play no part. Output weights 0.05 and -0.05 over input weights 0.03 and 0.06 give
// 0.0015 - 0.003 = -0.0015. Surplus units or columns are ignored, and columns without weights stay
// 0.
std::vector<double> effective_feature_weights(const std::vector<std::vector<double>>& hidden_weights,
                                              std::span<const double> output_weights, std::uint64_t width) {
  std::vector<double> w(width, 0.0);
  const std::size_t units = std::min(hidden_weights.size(), output_weights.size());
  for (std::size_t k = 0; k < units; ++k) {
    const auto& row = hidden_weights[k];
    const std::size_t n = std::min<std::size_t>(row.size(), width);
    for (std::size_t j = 0; j < n; ++j) w[j] += output_weights[k] * row[j];
  }
  return w;
}

}  // namespace venlora::neural::deep
