// Bodies of layer normalisation, the AdamW step, tanh-MLP training and the
// scalar graphs. The tensors updated in place are the converted copies; they
// go back as new lists straight from the buffers the front end updated.
#include <tuple>

#include "accelerator/training/scalar_graph.hpp"
#include "accelerator/training/training.hpp"
#include "py/accelerator/bodies.hpp"
#include "py/accelerator/convert.hpp"
#include "py/interface/accelerator.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace training_tensor_functions {
namespace va = accelerator;
using Op = va::AcceleratorOperation;
}  // namespace training_tensor_functions

Outcome body_accelerator_layer_norm_value(PyObject*, const Call& call) {
  using namespace training_tensor_functions;
  using A = args::accelerator_layer_norm_value;
  VL_PY(values, call.required(A::values, to_f32_vector));
  VL_PY(gamma, call.required(A::gamma, to_f32_vector));
  VL_PY(beta, call.required(A::beta, to_f32_vector));
  // The values come as one flat list, so the shape has to travel beside it as rows and width.
  VL_PY(rows, call.required(A::rows, to_u64));
  VL_PY(width, call.required(A::width, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::LayerNorm));
  VL_PY(out, detached([&] {
    auto v = std::move(*values);
    // The shape goes ahead of gamma and beta here, although Python passes it after them. gamma and
    // beta are lent, while the values are freed detached.
    return va::run_layer_norm(*selection, v, *rows, *width, *gamma, *beta);
  }));
  return to_py(*out);
}

// The step counter is passed on as given and not returned, so the caller has to advance it and
// feed the returned lists into the next call. Passing the old lists again would repeat the same
// update, as they are not changed.
Outcome body_accelerator_adamw_step_value(PyObject*, const Call& call) {
  using namespace training_tensor_functions;
  using A = args::accelerator_adamw_step_value;
  VL_PY(parameters, call.required(A::parameters, to_f32_vector));
  VL_PY(first_moment, call.required(A::first_moment, to_f32_vector));
  VL_PY(second_moment, call.required(A::second_moment, to_f32_vector));
  VL_PY(gradients, call.required(A::gradients, to_f32_vector));
  VL_PY(step, call.required(A::step, to_u64));
  VL_PY(learning_rate, call.required(A::learning_rate, to_f32));
  VL_PY(weight_decay, call.required(A::weight_decay, to_f32));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::AdamW));
  // done carries success or failure only; the results are in the three buffers updated in place.
  VL_PY(done, detached([&] {
    // Only the gradients may be moved. The parameters and both moments are read again after the
    // lambda, and moving them into it would return empty lists.
    auto g = std::move(*gradients);
    return va::run_adamw_step(*selection, *parameters, *first_moment, *second_moment, g, *step, *learning_rate,
                              *weight_decay);
  }));
  // The tuple order of parameters, first moment, second moment is what callers unpack. std::tie
  // refers to the buffers without copying them.
  return to_py(std::tie(*parameters, *first_moment, *second_moment));
}

Outcome body_accelerator_train_tanh_mlp_value(PyObject*, const Call& call) {
  using namespace training_tensor_functions;
  using A = args::accelerator_train_tanh_mlp_value;
  VL_PY(inputs, call.required(A::inputs, to_f32_rows));
  VL_PY(targets, call.required(A::targets, to_f32_vector));
  VL_PY(hidden_size, call.required(A::hidden_size, to_u64));
  VL_PY(epochs, call.required(A::epochs, to_u64));
  VL_PY(learning_rate, call.required(A::learning_rate, to_f32));
  VL_PY(parameters, call.required(A::parameters, to_f32_vector));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::TanhMlpTraining));
  // Inputs and targets are given up to the lambda, while parameters stays outside because the
  // training writes its result there. If the training fails, the function returns before the list
  // is built, so no half-trained parameters reach Python.
  VL_PY(done, detached([&] {
    auto x = std::move(*inputs);
    auto y = std::move(*targets);
    return va::run_tanh_mlp_training(*selection, x, y, *hidden_size, *epochs, *learning_rate, *parameters);
  }));
  return to_py(*parameters);
}

Outcome body_accelerator_scalar_graph_value(PyObject*, const Call& call) {
  using namespace training_tensor_functions;
  using A = args::accelerator_scalar_graph_value;
  VL_PY(initial_values, call.required(A::initial_values, to_f32_vector));
  // Opcodes have a converter of their own, while the operand lists use the plain 32-bit one.
  VL_PY(opcodes, call.required(A::opcodes, to_opcode_vector));
  VL_PY(left, call.required(A::left, to_u32_vector));
  VL_PY(right, call.required(A::right, to_u32_vector));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::ScalarGraph));
  VL_PY(out, detached([&] {
    auto v = std::move(*initial_values);
    auto o = std::move(*opcodes);
    auto l = std::move(*left);
    auto r = std::move(*right);
    // l and r are of the same type and the order is significant for operations that do not
    // commute, such as a subtraction.
    return va::run_scalar_graph(*selection, v, o, l, r);
  }));
  return to_py(*out);
}

Outcome body_accelerator_scalar_graph_train_step_value(PyObject*, const Call& call) {
  using namespace training_tensor_functions;
  using A = args::accelerator_scalar_graph_train_step_value;
  VL_PY(initial_values, call.required(A::initial_values, to_f32_vector));
  VL_PY(opcodes, call.required(A::opcodes, to_opcode_vector));
  VL_PY(left, call.required(A::left, to_u32_vector));
  VL_PY(right, call.required(A::right, to_u32_vector));
  VL_PY(parameter_ids, call.required(A::parameter_ids, to_u32_vector));
  // loss is converted as an unsigned integer, so a floating-point loss amount is not what belongs
  // here.
  VL_PY(loss, call.required(A::loss, to_u64));
  VL_PY(parameters, call.required(A::parameters, to_f32_vector));
  VL_PY(first_moment, call.required(A::first_moment, to_f32_vector));
  VL_PY(second_moment, call.required(A::second_moment, to_f32_vector));
  VL_PY(step, call.required(A::step, to_u64));
  VL_PY(learning_rate, call.required(A::learning_rate, to_f32));
  VL_PY(weight_decay, call.required(A::weight_decay, to_f32));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::ScalarGraphTraining));
  // Unlike the other two training bodies, this one yields a value besides the in-place updates, so
  // the result is kept under a name and returned.
  VL_PY(value, detached([&] {
    auto v = std::move(*initial_values);
    auto o = std::move(*opcodes);
    auto l = std::move(*left);
    auto r = std::move(*right);
    // The graph description and the parameter ids are consumed. The parameters and both moments
    // are lent, since the step updates them and the return reads them.
    auto ids = std::move(*parameter_ids);
    return va::run_scalar_graph_train_step(*selection, v, o, l, r, ids, *loss, *parameters, *first_moment,
                                           *second_moment, *step, *learning_rate, *weight_decay);
  }));
  // The value comes first, followed by the updated buffers in the same order as in the AdamW step.
  return to_py(std::tie(*value, *parameters, *first_moment, *second_moment));
}

}  // namespace venlora::py
