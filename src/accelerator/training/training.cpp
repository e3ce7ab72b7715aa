/*
 * Runs three training kernels on the CPU or passes them to the device backend: an optimizer step
 * over flat tensors, row normalization, and gradient descent for a network with one hidden layer.
 * Each function validates its shapes and values, picks a route, and then computes. The optimizer
 * and the network write into the caller's spans, while normalization returns a new vector. The
 * three share no state, so the caller carries moments and the step number from one optimizer call
 * to the next.
 */
#include "accelerator/training/training.hpp"

#include <cmath>
#include <limits>

#include "accelerator/cpu/finite_values.hpp"
#include "accelerator/routing/dispatch_table.hpp"
#include "support/cancel.hpp"

namespace venlora::accelerator {

namespace {

constexpr std::uint64_t kMaxStep = 2147483647;

}  // namespace

AccelResult<void> run_adamw_step(const BackendSelection& selection, std::span<float> parameters,
                                 std::span<float> first_moment, std::span<float> second_moment,
                                 std::span<const float> gradients, std::uint64_t step, float learning_rate,
                                 float weight_decay) {
  const std::size_t n = parameters.size();
  // The length tests come first and short-circuit, so the element scans run only on tensors of
  // matching size. A step of 0 is refused because both bias corrections would be 0 and are divided
  // by below.
  const bool valid = n != 0 && first_moment.size() == n && second_moment.size() == n && gradients.size() == n &&
                     step >= 1 && step <= kMaxStep && std::isfinite(learning_rate) && learning_rate > 0.0f &&
                     std::isfinite(weight_decay) && all_finite(parameters) && all_finite(first_moment) &&
                     all_finite(second_moment) && none_negative(second_moment) &&
                     all_finite(gradients);
  if (!valid) return accel_error("invalid AdamW tensor state");
  const Route route = route_for(AcceleratorOperation::AdamW, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    const float t = static_cast<float>(step);
    const float c1 = 1.0f - std::pow(0.9f, t);
    const float c2 = 1.0f - std::pow(0.999f, t);
    for (std::size_t i = 0; i < n; ++i) {
      const float decay = weight_decay * parameters[i];
      // The decayed gradient feeds both moments, so the decay is rescaled by the adaptive
      // denominator along with the gradient.
      const float g = decay + gradients[i];
      const float m_new = g * 0.1f;
      const float m_old = first_moment[i] * 0.9f;
      first_moment[i] = m_new + m_old;
      const float v_new = g * 0.001f * g;
      const float v_old = second_moment[i] * 0.999f;
      second_moment[i] = v_new + v_old;
      // At step 1 with zero moments, g = 0.5 gives corrected moments 0.5 and 0.25, so the
      // parameter moves by 0.5 / 0.5 = 1 learning rate. Both moments must already hold their new
      // values here.
      const float scaled = (first_moment[i] / c1) * learning_rate;
      const float denom = std::sqrt(second_moment[i] / c2) + 1e-8f;
      parameters[i] = parameters[i] - scaled / denom;
    }
    return {};
  }
  return run_device_route<void>(route, &DeviceBackend::adamw_step, selection, parameters, first_moment, second_moment,
                                gradients, step, learning_rate, weight_decay);
}

AccelResult<std::vector<float>> run_layer_norm(const BackendSelection& selection, std::span<const float> values,
                                               std::uint64_t rows, std::uint64_t width, std::span<const float> gamma,
                                               std::span<const float> beta) {
  // Testing width first keeps the division from dividing by 0, and the division keeps rows * width
  // from wrapping round to a size that happens to match.
  const bool shape = width >= 1 && gamma.size() == width && beta.size() == width && rows >= 1 &&
                     rows <= std::numeric_limits<std::uint64_t>::max() / width && values.size() == rows * width;
  if (!shape || !all_finite(values) || !all_finite(gamma) || !all_finite(beta))
    return accel_error("invalid layer-normalization tensor shape or values");
  const Route route = route_for(AcceleratorOperation::LayerNorm, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<float> out(values.size());
    const float w = static_cast<float>(width);
    for (std::size_t r = 0; r < rows; ++r) {
      const float* x = values.data() + r * width;
      float* y = out.data() + r * width;
      float sum = 0.0f;
      for (std::size_t c = 0; c < width; ++c) sum = sum + x[c];
      const float mean = sum / w;
      float squares = 0.0f;
      // The mean has to be complete before the deviations are summed, hence separate passes over
      // the row.
      for (std::size_t c = 0; c < width; ++c) {
        const float d = x[c] - mean;
        const float sq = d * d;
        squares = squares + sq;
      }
      // For the row 1, 3 the mean is 2 and the variance 1, so the outputs are close to beta -
      // gamma and beta + gamma. In a constant row the added 1e-5 keeps the divisor above 0, and
      // each output is just beta.
      const float scale = std::sqrt(squares / w + 1e-5f);
      for (std::size_t c = 0; c < width; ++c) {
        const float normalised = (x[c] - mean) / scale * gamma[c];
        y[c] = normalised + beta[c];
      }
    }
    return out;
  }
  return run_device_route<std::vector<float>>(route, &DeviceBackend::layer_norm, selection, values, rows, width, gamma,
                                              beta);
}

// Trains by updating the parameters after each row, so the order of the rows affects the result.
// The first row sets the input width that the others must match.
AccelResult<void> run_tanh_mlp_training(const BackendSelection& selection,
                                        const std::vector<std::vector<float>>& inputs, std::span<const float> targets,
                                        std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                        std::span<float> parameters) {
  // Has to come before inputs.front(), which needs at least one row.
  if (inputs.empty() || targets.size() != inputs.size())
    return accel_error("tanh-MLP training inputs and targets must be non-empty and aligned");
  const std::size_t n = inputs.front().size();
  if (epochs == 0 || hidden_size == 0 || n == 0 || !std::isfinite(learning_rate) || !(learning_rate > 0.0f))
    return accel_error("tanh-MLP input width, hidden width, epochs, and learning rate must be positive");
  bool rectangular = all_finite(targets);
  for (const auto& row : inputs) rectangular = rectangular && row.size() == n && all_finite(row);
  if (!rectangular) return accel_error("tanh-MLP training inputs and targets must be finite and rectangular");
  const std::uint64_t h = hidden_size;
  // h * n + 2h + 1 without wrapping: an impossible length is simply a mismatch.
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The required length equals h * (n + 2) + 1, so this division proves that the sum below cannot
  // wrap.
  const bool fits = h <= (kMax - 1) / (n + 2);
  if (!fits || parameters.size() != h * n + 2 * h + 1 || !all_finite(parameters))
    return accel_error("tanh-MLP parameter vector has an invalid shape or non-finite value");
  const Route route = route_for(AcceleratorOperation::TanhMlpTraining, selection.selected);
  if (route.kind != RouteKind::Cpu)
    return run_device_route<void>(route, &DeviceBackend::tanh_mlp_training, selection, inputs, targets, hidden_size,
                                  epochs, learning_rate, parameters);
  float* p = parameters.data();
  // With n = 3 and h = 2 the 11 parameters are weights 0 to 5, hidden biases 6 and 7, output
  // weights 8 and 9, and the output bias 10. The pointers alias the caller's span, so writes
  // through them are the result.
  float* hidden_bias = p + h * n;
  float* out_weight = hidden_bias + h;
  float& out_bias = out_weight[h];
  std::vector<float> activations(h);
  for (std::uint64_t epoch = 0; epoch < epochs; ++epoch) {
    // Polled once per epoch, so a cancelled run returns an error but leaves the updates of
    // finished epochs in the parameters.
    if (cancel::requested()) return accel_error(cancel::kCancelledMessage);
    for (std::size_t r = 0; r < inputs.size(); ++r) {
      const float* x = inputs[r].data();
      float prediction = out_bias;
      for (std::size_t k = 0; k < h; ++k) {
        const float* w = p + k * n;
        float z = hidden_bias[k];
        for (std::size_t i = 0; i < n; ++i) {
          const float product = w[i] * x[i];
          z = z + product;
        }
        // Kept for the backward half, which needs the activations from before this row's update.
        activations[k] = std::tanh(z);
        const float contribution = activations[k] * out_weight[k];
        prediction = prediction + contribution;
      }
      // Derivative of the squared error with respect to the prediction.
      const float e = 2.0f * (prediction - targets[r]);
      const float c = learning_rate * e;
      out_bias = out_bias - c;
      for (std::size_t k = 0; k < h; ++k) {
        const float a = activations[k];
        // The hidden layer's gradient needs the output weight that made the prediction, so it is
        // saved before being overwritten.
        const float w_old = out_weight[k];
        const float step = c * a;
        out_weight[k] = w_old - step;
        // The learning rate is already included in d. With e = 1, rate 0.1, a = 0.5 and an old
        // weight of 2, the output weight drops by 0.05 and d is 0.75 * 2 * 0.1 = 0.15.
        const float d = (1.0f - a * a) * (e * w_old) * learning_rate;
        hidden_bias[k] = hidden_bias[k] - d;
        float* w = p + k * n;
        // Each input weight moves by d times its own input, so an input of 0 leaves its weight
        // unchanged.
        for (std::size_t i = 0; i < n; ++i) {
          const float delta = x[i] * d;
          w[i] = w[i] - delta;
        }
      }
    }
  }
  return {};
}

}  // namespace venlora::accelerator
