// Bodies of the row operations: convert in signature order, select the
// backend attached, run the front end detached, build new lists.
#include "accelerator/cpu/operations.hpp"
#include "py/accelerator/bodies.hpp"
#include "py/accelerator/convert.hpp"
#include "py/interface/accelerator.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace row_tensor_functions {
namespace va = accelerator;
using Op = va::AcceleratorOperation;
}  // namespace row_tensor_functions

Outcome body_accelerator_dense_layer_value(PyObject*, const Call& call) {
  using namespace row_tensor_functions;
  using A = args::accelerator_dense_layer_value;
  // Features arrive as nested rows, while the weights are one flat list whose shape is not checked
  // here.
  VL_PY(features, call.required(A::features, to_f32_rows));
  VL_PY(weights, call.required(A::weights, to_f32_vector));
  VL_PY(biases, call.required(A::biases, to_f32_vector));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::Dense));
  VL_PY(out, detached([&] {
    // Features and weights move into the lambda and are freed detached. The biases are only lent,
    // so they live until the function returns.
    auto f = std::move(*features);
    auto w = std::move(*weights);
    return va::run_dense_layer(*selection, f, w, *biases);
  }));
  // Conversion to Python lists happens after detached has returned, because creating objects needs
  // the interpreter.
  return to_py(*out);
}

Outcome body_accelerator_affine_scores_value(PyObject*, const Call& call) {
  using namespace row_tensor_functions;
  using A = args::accelerator_affine_scores_value;
  // This operation works in doubles from end to end, whereas the other row operations in this
  // group convert their features to 32-bit floats.
  VL_PY(features, call.required(A::features, to_f64_rows));
  VL_PY(means, call.required(A::means, to_f64_list));
  VL_PY(weights, call.required(A::weights, to_f64_list));
  VL_PY(intercepts, call.required(A::intercepts, to_f64_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::Affine));
  VL_PY(out, detached([&] {
    auto f = std::move(*features);
    // means, weights and intercepts share one type and are told apart by position alone, so a swap
    // here would still compile.
    return va::run_affine_scores(*selection, f, *means, *weights, *intercepts);
  }));
  return to_py(*out);
}

Outcome body_accelerator_pair_sigmoid_scores_value(PyObject*, const Call& call) {
  using namespace row_tensor_functions;
  using A = args::accelerator_pair_sigmoid_scores_value;
  VL_PY(embeddings, call.required(A::embeddings, to_f32_rows));
  // Pairs are converted after the embeddings, so when both are malformed the error raised is the
  // one for the embeddings.
  VL_PY(pairs, call.required(A::pairs, to_pair_list));
  VL_PY(backend, call.optional(A::backend, to_text));
  // The tag is PairScoring although the function is named after the sigmoid; it must stay matched
  // to run_pair_sigmoid_scores.
  VL_PY(selection, select_for(*backend, Op::PairScoring));
  VL_PY(out, detached([&] {
    auto e = std::move(*embeddings);
    auto p = std::move(*pairs);
    return va::run_pair_sigmoid_scores(*selection, e, p);
  }));
  return to_py(*out);
}

Outcome body_accelerator_pairwise_squared_distances_value(PyObject*, const Call& call) {
  using namespace row_tensor_functions;
  using A = args::accelerator_pairwise_squared_distances_value;
  VL_PY(left, call.required(A::left, to_f32_rows));
  VL_PY(right, call.required(A::right, to_f32_rows));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::PairwiseDistance));
  VL_PY(out, detached([&] {
    // Both tables move in, so they are released before the thread attaches again and only the
    // result is alive while the Python lists are built.
    auto l = std::move(*left);
    auto r = std::move(*right);
    return va::run_pairwise_squared_distances(*selection, l, r);
  }));
  return to_py(*out);
}

}  // namespace venlora::py
