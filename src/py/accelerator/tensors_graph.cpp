// Bodies of the CSR graph operations and of graph smoothing.
#include <tuple>

#include "accelerator/cpu/operations.hpp"
#include "core/tree/graph/regularization.hpp"
#include "py/accelerator/bodies.hpp"
#include "py/accelerator/convert.hpp"
#include "py/interface/accelerator.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace graph_tensor_functions {
namespace {

namespace va = accelerator;
using Op = va::AcceleratorOperation;

// Channels travel as a count; beyond 32 bits no graph can be valid, and the
// front end's own check then refuses it.
std::uint32_t channel_count(std::uint64_t channels) {
  // A plain cast would wrap 4294967299 to 3, a believable count that could pass for the caller's.
  // Sending 0 instead keeps the mistake visible, while 4294967295 still goes through unchanged.
  return channels > 0xFFFFFFFFull ? 0u : static_cast<std::uint32_t>(channels);
}

}  // namespace
}  // namespace graph_tensor_functions

Outcome body_accelerator_csr_diffusion_value(PyObject*, const Call& call) {
  using namespace graph_tensor_functions;
  using A = args::accelerator_csr_diffusion_value;
  VL_PY(indptr, call.required(A::indptr, to_u32_vector));
  VL_PY(indices, call.required(A::indices, to_u32_vector));
  VL_PY(weights, call.required(A::weights, to_f32_vector));
  VL_PY(values, call.required(A::values, to_f32_vector));
  VL_PY(channels, call.required(A::channels, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // The backend is chosen after every argument has converted, so a badly typed list is reported
  // before an unusable backend. The Op tag has to name the same operation as the run function
  // called below.
  VL_PY(selection, select_for(*backend, Op::CsrDiffusion));
  VL_PY(out, detached([&] {
    // Moving the lists into locals ends their life with the lambda, so these buffers are freed
    // while still detached and not later, when the function returns attached.
    auto p = std::move(*indptr);
    auto i = std::move(*indices);
    auto w = std::move(*weights);
    auto v = std::move(*values);
    return va::run_csr_diffusion(*selection, p, i, w, channel_count(*channels), v);
  }));
  // Building the Python result has to wait until detached has returned, since it creates objects
  // and needs the interpreter.
  return to_py(*out);
}

// Takes the inputs of the forward diffusion again plus output_grad, because nothing is kept
// between the two calls.
Outcome body_accelerator_csr_diffusion_backward_value(PyObject*, const Call& call) {
  using namespace graph_tensor_functions;
  using A = args::accelerator_csr_diffusion_backward_value;
  VL_PY(indptr, call.required(A::indptr, to_u32_vector));
  VL_PY(indices, call.required(A::indices, to_u32_vector));
  VL_PY(weights, call.required(A::weights, to_f32_vector));
  VL_PY(values, call.required(A::values, to_f32_vector));
  VL_PY(output_grad, call.required(A::output_grad, to_f32_vector));
  VL_PY(channels, call.required(A::channels, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::CsrDiffusionBackward));
  VL_PY(out, detached([&] {
    auto p = std::move(*indptr);
    auto i = std::move(*indices);
    auto w = std::move(*weights);
    auto v = std::move(*values);
    auto g = std::move(*output_grad);
    // The order differs from the Python signature: channels goes before the values and the
    // gradient comes last. v and g are both float vectors, so the compiler would not notice them
    // swapped.
    return va::run_csr_diffusion_backward(*selection, p, i, w, channel_count(*channels), v, g);
  }));
  // std::tie builds a tuple of references, so neither half of the pair is copied on the way to
  // Python. The references stay valid because out lives until the return is done.
  return to_py(std::tie(out->first, out->second));
}

Outcome body_accelerator_csr_row_softmax_value(PyObject*, const Call& call) {
  using namespace graph_tensor_functions;
  using A = args::accelerator_csr_row_softmax_value;
  // No column indices are needed, as the offsets alone delimit the rows: indptr [0, 2, 3] makes
  // one group of entries 0 and 1 and another of entry 2.
  VL_PY(indptr, call.required(A::indptr, to_u32_vector));
  VL_PY(logits, call.required(A::logits, to_f32_vector));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::CsrRowSoftmax));
  VL_PY(out, detached([&] {
    auto p = std::move(*indptr);
    auto l = std::move(*logits);
    return va::run_csr_row_softmax(*selection, p, l);
  }));
  return to_py(*out);
}

Outcome body_accelerator_csr_row_softmax_backward_value(PyObject*, const Call& call) {
  using namespace graph_tensor_functions;
  using A = args::accelerator_csr_row_softmax_backward_value;
  VL_PY(indptr, call.required(A::indptr, to_u32_vector));
  // The weights stand in for the logits here, since a softmax derivative can be written with its
  // outputs alone: w_i * (g_i - sum of w_j * g_j). With weights 0.5, 0.5 and gradients 1, 0 the
  // sum is 0.5, giving 0.25 and -0.25.
  VL_PY(weights, call.required(A::weights, to_f32_vector));
  VL_PY(output_grad, call.required(A::output_grad, to_f32_vector));
  VL_PY(backend, call.optional(A::backend, to_text));
  VL_PY(selection, select_for(*backend, Op::CsrRowSoftmaxBackward));
  VL_PY(out, detached([&] {
    auto p = std::move(*indptr);
    auto w = std::move(*weights);
    auto g = std::move(*output_grad);
    return va::run_csr_row_softmax_backward(*selection, p, w, g);
  }));
  return to_py(*out);
}

Outcome body_accelerator_graph_smooth_value(PyObject*, const Call& call) {
  using A = args::accelerator_graph_smooth_value;
  // Unlike the operations above, this one converts to 64-bit offsets and doubles, the types it
  // hands to core::CsrGraph.
  VL_PY(indptr, call.required(A::indptr, to_u64_vector));
  VL_PY(indices, call.required(A::indices, to_u64_vector));
  VL_PY(weights, call.required(A::weights, to_f64_list));
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(smoothing, call.required(A::smoothing, to_f64));
  VL_PY(iterations, call.required(A::iterations, to_u64));
  VL_PY(backend, call.optional(A::backend, to_text));
  // No backend is selected here: the smoothing selects one only when it iterates.
  VL_PY(graph, core::CsrGraph::try_new(values->size(), std::move(*indptr), std::move(*indices), std::move(*weights)));
  auto with_degrees = core::attach_weighted_degrees(std::move(*graph));
  VL_PY(out, detached([&] {
    // The graph moves in so that it is freed detached; values and backend are only lent and
    // outlive the call.
    auto g = std::move(with_degrees);
    return core::smooth_graph_values(*smoothing, *iterations, *values, g, *backend);
  }));
  return to_py(*out);
}

}  // namespace venlora::py
