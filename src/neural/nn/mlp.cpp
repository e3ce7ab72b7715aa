/*
 * Runs a network forward either in plain 64-bit loops or layer by layer through the accelerator's
 * dense kernel in 32-bit floats. Each input row is first cut or padded to the network's width;
 * then every layer's output becomes the next layer's input, rectified after all but the last. The
 * kernel entry points choose a back end from the workload before the first layer and keep it for
 * all layers. They differ in whether that workload counts one row or the whole batch, and in how
 * rows are grouped into calls.
 */
#include "neural/nn/mlp.hpp"

#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/memory.hpp"

namespace venlora::neural::nn {

namespace {

using accelerator::AccelResult;
using accelerator::BackendSelection;

// Forces a row to exactly input_width values: with a width of 3, {1, 2} becomes {1, 2, 0} and {1,
// 2, 3, 4} loses its 4.
std::vector<double> shaped_input(const MlpState& net, const std::vector<double>& row) {
  std::vector<double> x(static_cast<std::size_t>(net.input_width), 0.0);
  const std::size_t n = std::min(x.size(), row.size());
  for (std::size_t i = 0; i < n; ++i) x[i] = row[i];
  return x;
}

// Rectified, a NaN becoming 0.
double relu(double v) { return v > 0.0 ? v : 0.0; }

BackendSelection selection_for(const BackendSelection& selection, std::uint64_t workload) {
  return selection_for_workload(selection, accelerator::AcceleratorOperation::Dense, workload);
}

// The layer's weights in input-major order for `inputs` inputs, in 32 bits.
std::vector<float> transpose_weights_for_backend(const DenseLayer& layer, std::size_t inputs) {
  const std::size_t outputs = layer.weights.size();
  std::vector<float> out(inputs * outputs, 0.0f);
  for (std::size_t i = 0; i < inputs; ++i)
    for (std::size_t o = 0; o < outputs; ++o) {
      const auto& row = layer.weights[o];
      // A weight row shorter than the input yields NaN here, while mlp_forward_cpu just leaves the
      // missing products out; weights beyond `inputs` are dropped in both.
      out[i * outputs + o] = i < row.size() ? static_cast<float>(row[i]) : std::numeric_limits<float>::quiet_NaN();
    }
  return out;
}

std::vector<float> to_f32(const std::vector<double>& v) {
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i]);
  return out;
}

// With `last` set the values pass through unchanged, so a network's output may be negative.
void activate(std::vector<double>& z, bool last) {
  if (!last)
    for (double& v : z) v = relu(v);
}

// One layer of a backend pass for all rows.
AccelResult<std::vector<std::vector<double>>> dense_on_backend(const DenseLayer& layer,
                                                               const std::vector<std::vector<double>>& xs,
                                                               const BackendSelection& selection, bool last) {
  std::vector<std::vector<float>> rows;
  rows.reserve(xs.size());
  for (const auto& x : xs) rows.push_back(to_f32(x));
  // The first row's length stands for all of them, which holds because callers shape every row to
  // the same width first.
  const std::size_t inputs = xs.empty() ? 0 : xs.front().size();
  const auto weights = transpose_weights_for_backend(layer, inputs);
  const auto biases = to_f32(layer.biases);
  auto out = VL_TRY(accelerator::run_dense_layer(selection, rows, weights, biases));
  VL_ASSERT(!out.empty(), "backend dense layer returns one row");
  std::vector<std::vector<double>> result;
  result.reserve(out.size());
  for (const auto& row : out) {
    // Widened back to 64 bits; since these values began as floats, narrowing them again for the
    // next layer loses nothing.
    std::vector<double> z(row.begin(), row.end());
    activate(z, last);
    result.push_back(std::move(z));
  }
  return result;
}

}  // namespace

// Takes the largest layer, not the sum: layers of 64 x 32 and 1 x 64 weights give 2048. A network
// without layers gives 0.
std::uint64_t mlp_workload(const MlpState& net) {
  std::uint64_t work = 0;
  for (const auto& layer : net.layers) {
    const std::uint64_t first = layer.weights.empty() ? 0 : layer.weights.front().size();
    work = std::max(work, memory::saturating_mul(layer.weights.size(), first));
  }
  return work;
}

std::vector<double> mlp_forward_cpu(const MlpState& net, const std::vector<double>& row) {
  std::vector<double> x = shaped_input(net, row);
  for (std::size_t l = 0; l < net.layers.size(); ++l) {
    const DenseLayer& layer = net.layers[l];
    // A unit needs both a weight row and a bias; surplus entries of either are ignored, so z never
    // reads past the shorter list.
    const std::size_t outputs = std::min(layer.weights.size(), layer.biases.size());
    std::vector<double> z(outputs);
    for (std::size_t o = 0; o < outputs; ++o) {
      const auto& w = layer.weights[o];
      const std::size_t n = std::min(w.size(), x.size());
      // Negative zero is the exact identity of addition: starting from +0.0 would turn a sum of
      // -0.0 products into +0.0.
      double sum = -0.0;
      for (std::size_t k = 0; k < n; ++k) sum += w[k] * x[k];
      z[o] = sum + layer.biases[o];
    }
    activate(z, l + 1 == net.layers.size());
    x = std::move(z);
  }
  return x;
}

AccelResult<std::vector<double>> mlp_forward_backend(const MlpState& net, const std::vector<double>& row,
                                                     const BackendSelection& selection) {
  const BackendSelection in_force = selection_for(selection, mlp_workload(net));
  std::vector<std::vector<double>> xs{shaped_input(net, row)};
  for (std::size_t l = 0; l < net.layers.size(); ++l) {
    auto next = VL_TRY(dense_on_backend(net.layers[l], xs, in_force, l + 1 == net.layers.size()));
    // Exactly one row goes in, so only the front of the result is carried on; dense_on_backend has
    // asserted that it exists.
    xs = {std::move(next.front())};
  }
  return std::move(xs.front());
}

AccelResult<std::vector<std::vector<double>>> mlp_forward_rows(const MlpState& net,
                                                               const std::vector<std::vector<double>>& rows,
                                                               const BackendSelection& selection) {
  if (rows.empty()) return std::vector<std::vector<double>>{};
  // Based on a single row's work whatever the row count, so adding rows cannot change the back
  // end, and with it the numbers, that a row gets.
  const BackendSelection in_force = selection_for(selection, mlp_workload(net));
  std::vector<std::vector<double>> out;
  out.reserve(rows.size());
  if (in_force.selected != "cpu") {
    for (const auto& row : rows) out.push_back(VL_TRY(mlp_forward_backend(net, row, in_force)));
    return out;
  }
  for (const auto& row : rows) out.push_back(shaped_input(net, row));
  for (std::size_t l = 0; l < net.layers.size(); ++l)
    out = VL_TRY(dense_on_backend(net.layers[l], out, in_force, l + 1 == net.layers.size()));
  return out;
}

AccelResult<std::vector<std::vector<double>>> mlp_forward_batch(const MlpState& net,
                                                                const std::vector<std::vector<double>>& rows,
                                                                const BackendSelection& selection) {
  if (rows.empty()) return std::vector<std::vector<double>>{};
  // Here the row count multiplies the work: 100 rows through a largest layer of 200 weights count
  // as 20000, so small layers can still reach the device threshold as a batch.
  const BackendSelection in_force = selection_for(selection, memory::saturating_mul(mlp_workload(net), rows.size()));
  std::vector<std::vector<double>> out;
  out.reserve(rows.size());
  // On the CPU the rows run one at a time; only a device gets them all in one call per layer.
  if (in_force.selected == "cpu") {
    for (const auto& row : rows) out.push_back(VL_TRY(mlp_forward_backend(net, row, in_force)));
    return out;
  }
  for (const auto& row : rows) out.push_back(shaped_input(net, row));
  for (std::size_t l = 0; l < net.layers.size(); ++l)
    out = VL_TRY(dense_on_backend(net.layers[l], out, in_force, l + 1 == net.layers.size()));
  return out;
}

}  // namespace venlora::neural::nn
