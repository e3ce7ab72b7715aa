/*
 * Evaluates a scalar expression graph in one forward pass and, for training, differentiates one
 * node of it and updates the parameters. Both entry points validate the graph first, because the
 * passes index the arrays without further checks and rely on operands coming before the nodes that
 * read them. On the CPU route the training step loads parameters into their leaves, evaluates,
 * walks the nodes backwards to sum gradients per parameter, then updates the moments and
 * parameters. Other routes hand the same arrays to the device backend.
 */
#include "accelerator/training/scalar_graph.hpp"

#include <cmath>

#include "accelerator/cpu/finite_values.hpp"
#include "accelerator/routing/dispatch_table.hpp"

namespace venlora::accelerator {

namespace {

// Lower limit for divisors and square-root arguments, which keeps both strictly positive. The
// reverse pass has to apply the same limit as the forward pass, or gradients would belong to a
// different function.
constexpr float kFloor = 1e-12f;

// Decides whether right[i] is read at all. A new two-operand opcode must be added here, or its
// right index goes unchecked and its second operand arrives as 0.
bool is_binary(std::uint8_t op) { return op == 2 || op == 3 || op == 4 || op == 10; }

// Clamps from below; a NaN stays NaN, like every other value.
float floor_at(float x) { return x < kFloor ? kFloor : x; }

// Requires each operand index to be smaller than the node's own, which rules out cycles and lets a
// single pass in index order find its operands ready. Node 0 must therefore be a leaf. The right
// index of a one-operand node is ignored, and so is the initial value of an operation node, since
// evaluation overwrites it.
AccelResult<void> check_graph(std::span<const float> initial_values, std::span<const std::uint8_t> opcodes,
                              std::span<const std::uint32_t> left, std::span<const std::uint32_t> right) {
  const std::size_t n = initial_values.size();
  if (n == 0 || opcodes.size() != n || left.size() != n || right.size() != n)
    return accel_error("scalar graph arrays must be non-empty and have identical lengths");
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t op = opcodes[i];
    if (op > kScalarGraphMaxOpcode) return accel_error("scalar graph contains an unknown opcode");
    if (op >= 2 && left[i] >= i) return accel_error("scalar graph unary dependency must precede its output");
    if (is_binary(op) && right[i] >= i) return accel_error("scalar graph binary dependency must precede its output");
    if (op <= 1 && !std::isfinite(initial_values[i])) return accel_error("scalar graph leaves must be finite");
  }
  return {};
}

float node_value(std::uint8_t op, float a, float b) {
  switch (op) {
    case 2: return a + b;
    case 3: return a * b;
    // Any divisor below the floor, negative ones included, counts as 1e-12, so 1 / 0 gives about
    // 1e12 rather than infinity.
    case 4: return a / floor_at(b);
    case 5: return std::tanh(a);
    case 6: return std::exp(a);
    case 7: return std::sqrt(floor_at(a));
    case 8: return std::sin(a);
    // This form holds at both ends: for a = -100 the exponential overflows to infinity and the
    // result is 0, and for a = 100 it vanishes and the result is 1.
    case 9: return 1.0f / (std::exp(-a) + 1.0f);
    case 10: return std::fmax(a, b);
    case 11: return a;
    default: return a;
  }
}

// Operation nodes in index order over a value array holding the leaves.
void evaluate(std::vector<float>& value, std::span<const std::uint8_t> opcodes, std::span<const std::uint32_t> left,
              std::span<const std::uint32_t> right) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::uint8_t op = opcodes[i];
    // Leaves keep the value they were loaded with.
    if (op < 2) continue;
    const float a = value[left[i]];
    const float b = is_binary(op) ? value[right[i]] : 0.0f;
    value[i] = node_value(op, a, b);
  }
}

}  // namespace

AccelResult<std::vector<float>> run_scalar_graph(const BackendSelection& selection,
                                                 std::span<const float> initial_values,
                                                 std::span<const std::uint8_t> opcodes,
                                                 std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right) {
  VL_TRY(check_graph(initial_values, opcodes, left, right));
  const Route route = route_for(AcceleratorOperation::ScalarGraph, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    // The input span is read-only, so evaluation works on a copy, which then becomes the result.
    std::vector<float> value(initial_values.begin(), initial_values.end());
    evaluate(value, opcodes, left, right);
    return value;
  }
  return run_device_route<std::vector<float>>(route, &DeviceBackend::scalar_graph, selection, initial_values, opcodes,
                                              left, right);
}

// Runs one training step and returns the loss computed with the parameters as they were on entry.
// All checks come before the first write, so a rejected call changes neither the parameters nor
// the moments.
AccelResult<float> run_scalar_graph_train_step(const BackendSelection& selection, std::span<const float> initial_values,
                                               std::span<const std::uint8_t> opcodes,
                                               std::span<const std::uint32_t> left,
                                               std::span<const std::uint32_t> right,
                                               std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                               std::span<float> parameters, std::span<float> first_moment,
                                               std::span<float> second_moment, std::uint64_t step,
                                               float learning_rate, float weight_decay) {
  VL_TRY(check_graph(initial_values, opcodes, left, right));
  const std::size_t n = initial_values.size();
  const std::size_t count = parameters.size();
  // A step of at least 1 keeps the bias corrections below from being 0, and they are divisors.
  const bool state_ok = count != 0 && first_moment.size() == count && second_moment.size() == count && loss < n &&
                        parameter_ids.size() == n && step >= 1 && step <= 2147483647 &&
                        std::isfinite(weight_decay) && std::isfinite(learning_rate) && learning_rate > 0.0f;
  if (!state_ok) return accel_error("scalar-graph training state or optimizer configuration is invalid");
  bool indexed =
      all_finite(parameters) && all_finite(first_moment) && all_finite(second_moment) && none_negative(second_moment);
  // Only parameter nodes need a valid id; the ids of other nodes are ignored. The loop stops at
  // the first bad one.
  for (std::size_t i = 0; i < n && indexed; ++i) indexed = opcodes[i] != 1 || parameter_ids[i] < count;
  if (!indexed) return accel_error("scalar-graph training parameters must be finite and correctly indexed");
  const Route route = route_for(AcceleratorOperation::ScalarGraphTraining, selection.selected);
  if (route.kind != RouteKind::Cpu)
    return run_device_route<float>(route, &DeviceBackend::scalar_graph_train_step, selection, initial_values, opcodes,
                                   left, right, parameter_ids, loss, parameters, first_moment, second_moment, step,
                                   learning_rate, weight_decay);

  std::vector<float> value(initial_values.begin(), initial_values.end());
  // The initial value of a parameter node is only a placeholder here: the current parameter
  // replaces it before evaluation.
  for (std::size_t i = 0; i < n; ++i)
    if (opcodes[i] == 1) value[i] = parameters[parameter_ids[i]];
  evaluate(value, opcodes, left, right);
  const float result = value[loss];

  // A node the loss does not reach holds a gradient of exactly 0 and is
  // passed over: running its rule would add 0 x an infinite operand, NaN, to
  // the nodes it reads. On finite values its rule adds only zeros, and a
  // gradient sum is never -0, so skipping it changes no bit.
  std::vector<float> grad(n, 0.0f), parameter_grad(count, 0.0f);
  grad[loss] = 1.0f;
  // Going down in index means every reader of a node has added its share before the node passes
  // its own gradient on. Nodes above the loss still hold 0 and are skipped.
  for (std::size_t i = n; i-- > 0;) {
    const float g = grad[i];
    const std::uint8_t op = opcodes[i];
    if (op == 0 || g == 0.0f) continue;
    if (op == 1) {
      // Adds rather than assigns, since several nodes may refer to the same parameter.
      parameter_grad[parameter_ids[i]] = parameter_grad[parameter_ids[i]] + g;
      continue;
    }
    const std::size_t l = left[i];
    const std::size_t r = is_binary(op) ? right[i] : 0;
    const float a = value[l];
    const float b = is_binary(op) ? value[r] : 0.0f;
    const float y = value[i];
    switch (op) {
      case 2:
        grad[l] = grad[l] + g;
        grad[r] = grad[r] + g;
        break;
      case 3: {
        // Two separate additions keep a node multiplied by itself right: x = 3 with g = 1 collects
        // 3 + 3 = 6.
        const float to_left = b * g;
        grad[l] = grad[l] + to_left;
        const float to_right = g * a;
        grad[r] = grad[r] + to_right;
        break;
      }
      case 4: {
        // With a = 6, b = 2 and g = 1 the left operand gains 0.5 and the right one loses 6 / 4 =
        // 1.5.
        const float d = floor_at(b);
        const float to_left = g / d;
        grad[l] = grad[l] + to_left;
        const float numerator = g * a;
        const float to_right = numerator / (d * d);
        grad[r] = grad[r] - to_right;
        break;
      }
      case 5: {
        // The slopes of tanh, exp, sqrt and sigmoid are taken from the stored output y, so the
        // function is not evaluated again.
        const float slope = 1.0f - y * y;
        grad[l] = grad[l] + g * slope;
        break;
      }
      case 6: grad[l] = grad[l] + g * y; break;
      case 7: {
        const float twice = floor_at(y) * 2.0f;
        grad[l] = grad[l] + g / twice;
        break;
      }
      case 8: grad[l] = grad[l] + g * std::cos(a); break;
      case 9: {
        const float gy = g * y;
        grad[l] = grad[l] + gy * (1.0f - y);
        break;
      }
      case 10:
        // To the operand the value took: a tie goes left, and a NaN right
        // operand leaves the value, and the gradient, with the left one.
        if (b <= a || (std::isnan(b) && !std::isnan(a))) grad[l] = grad[l] + g;
        else grad[r] = grad[r] + g;
        break;
      case 11: grad[l] = grad[l] + g; break;
      default: break;
    }
  }

  const float t = static_cast<float>(step);
  // The moments start small, and these factors make up for it: at step 1 they are about 0.1 and
  // 0.001, the same weights the new gradient gets below.
  const float c1 = 1.0f - std::pow(0.9f, t);
  const float c2 = 1.0f - std::pow(0.999f, t);
  // At step 1 with zero moments, a gradient of 2 gives moments 0.2 and 0.004, corrected to 2 and
  // 4, so adam is 2 / 2 = 1. With parameter 1, decay 0.01 and rate 0.1 the parameter becomes 1 -
  // 1.01 * 0.1 = 0.899. A parameter with zero gradient still moves through its old moments and the
  // decay.
  for (std::size_t j = 0; j < count; ++j) {
    const float h = parameter_grad[j];
    const float m_new = h * 0.1f;
    const float m_old = first_moment[j] * 0.9f;
    first_moment[j] = m_new + m_old;
    const float v_new = h * h * 0.001f;
    const float v_old = second_moment[j] * 0.999f;
    second_moment[j] = v_new + v_old;
    // Decay is added beside the adaptive term and never enters the moments, unlike in
    // run_adamw_step.
    const float decay = weight_decay * parameters[j];
    const float adam = (first_moment[j] / c1) / (std::sqrt(second_moment[j] / c2) + 1e-8f);
    const float total = decay + adam;
    parameters[j] = parameters[j] - total * learning_rate;
  }
  return result;
}

}  // namespace venlora::accelerator
