// GraphTemporalFrame: a checked graph time series built from NumPy buffers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/geo_st/classes.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/numpy.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {
namespace graph_temporal_frame {
namespace {

using Native = NativeGraphTemporalFrame;
using Ids = ids::GraphTemporalFrame;
using geo_st::MaskRows;
using geo_st::Rows;

// The last argument is the number of dimensions asked for: two for time by node, three when a
// feature axis is added.
PyResult<ArrayView> to_f64_matrix(PyObject* o) { return to_array(o, ArrayElement::Float64, 2); }
PyResult<ArrayView> to_f64_cube(PyObject* o) { return to_array(o, ArrayElement::Float64, 3); }
PyResult<ArrayView> to_bool_matrix(PyObject* o) { return to_array(o, ArrayElement::Bool, 2); }
// Tries the bulk copy first. When that yields nothing, as for input it cannot take, each item goes
// through to_u64, so the result has the same type either way.
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o) {
  // Index arrays copy straight from their buffer.
  if (auto copied = copy_u64_array(o)) return std::move(*copied);
  return to_list(o, to_u64);
}
PyResult<std::vector<bool>> to_bool_list(PyObject* o) { return to_list(o, to_bool); }

// Row t holds the entries [t, 0 .. cols) in logical order, whatever the
// memory order.
PyResult<Rows> read_f64_rows(const ArrayView& a) {
  // The layout check comes before any element is read, so an array it refuses costs no allocation
  // and returns its error at once.
  VL_CHECK(require_contiguous(a));
  // Sizes the full result up front, which lets the loops assign by index. An array of shape (3, 2)
  // gives three rows of two values; one of shape (0, 2) gives no rows.
  Rows out(static_cast<std::size_t>(a.shape[0]), std::vector<double>(static_cast<std::size_t>(a.shape[1])));
  for (std::int64_t i = 0; i < a.shape[0]; ++i)
    for (std::int64_t j = 0; j < a.shape[1]; ++j) out[i][j] = a.at<double>(i, j);
  return out;
}

// Works like read_f64_rows, but reads each element as a byte and compares it with zero, so a
// nonzero byte counts as true.
PyResult<MaskRows> read_mask_rows(const ArrayView& a) {
  VL_CHECK(require_contiguous(a));
  MaskRows out(static_cast<std::size_t>(a.shape[0]), std::vector<bool>(static_cast<std::size_t>(a.shape[1])));
  for (std::int64_t i = 0; i < a.shape[0]; ++i)
    for (std::int64_t j = 0; j < a.shape[1]; ++j) out[i][j] = a.at<std::uint8_t>(i, j) != 0;
  return out;
}

// [time][node][feature] in logical order.
PyResult<std::vector<Rows>> read_cube(const ArrayView& a) {
  VL_CHECK(require_contiguous(a));
  std::vector<Rows> out(static_cast<std::size_t>(a.shape[0]));
  // Each plane and each node entry is resized before it is indexed, because the outer vector
  // starts with empty planes.
  for (std::int64_t t = 0; t < a.shape[0]; ++t) {
    auto& plane = out[static_cast<std::size_t>(t)];
    plane.resize(static_cast<std::size_t>(a.shape[1]));
    for (std::int64_t n = 0; n < a.shape[1]; ++n) {
      auto& entry = plane[static_cast<std::size_t>(n)];
      entry.resize(static_cast<std::size_t>(a.shape[2]));
      // The address is built from strides in bytes, so either memory order gives the same logical
      // element. For doubles of shape (2, 3, 4), element [1, 0, 2] lies at 96 + 0 + 16 = 112 in
      // row order with strides 96, 32, 8, and at 8 + 0 + 96 = 104 in column order with strides 8,
      // 16, 48.
      for (std::int64_t f = 0; f < a.shape[2]; ++f)
        entry[static_cast<std::size_t>(f)] =
            *reinterpret_cast<const double*>(a.data + t * a.strides[0] + n * a.strides[1] + f * a.strides[2]);
    }
  }
  return out;
}

// Lifts a reader of one array to an optional array. The result type is taken from the reader, so
// the same helper serves the cube, the masks and the weights.
template <class F>
auto optional_read(const std::optional<ArrayView>& a, F&& read) -> PyResult<std::optional<typename std::invoke_result_t<F, const ArrayView&>::value_type>> {
  using T = typename std::invoke_result_t<F, const ArrayView&>::value_type;
  // An omitted array is a success with no value, which stays distinct from a given array that has
  // zero rows.
  if (!a) return std::optional<T>{};
  auto r = read(*a);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// Arguments first, in signature order; then the arrays read, in their order,
// each released once read; then the graph and the frame checks.
Outcome from_numpy(PyObject*, const Call& call) {
  using A = Ids::from_numpy_args;
  VL_PY(node_ids, call.required(A::node_ids, to_text_list));
  VL_PY(timestamps, call.required(A::timestamps, geo_st_bodies::to_i64_list));
  VL_PY(target, call.required(A::target, to_f64_matrix));
  VL_PY(indptr, call.required(A::indptr, to_u64_list));
  VL_PY(indices, call.required(A::indices, to_u64_list));
  VL_PY(data, call.required(A::data, to_f64_list));
  // The horizon and frequency are converted before the optional arguments, so a bad value in
  // either is reported ahead of a bad mask or weight.
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frequency, call.required(A::frequency, to_text));
  VL_PY(covariates, call.optional(A::covariates, to_f64_cube));
  VL_PY(owner_mask, call.optional(A::owner_mask, to_bool_list));
  VL_PY(target_mask, call.optional(A::target_mask, to_bool_matrix));
  VL_PY(imputed_mask, call.optional(A::imputed_mask, to_bool_matrix));
  VL_PY(target_weights, call.optional(A::target_weights, to_f64_matrix));
  VL_PY(roles, call.optional(A::covariate_roles, to_text_list));

  // Copies the values out of the NumPy buffer. From here on the frame depends on these rows, not
  // on the caller's array.
  VL_PY(target_rows, read_f64_rows(*target));
  // Drops the reference only after the copy, since the view reads through the array's memory. The
  // view must not be read after this line.
  target->array = Ref();
  VL_PY(covariate_rows, optional_read(*covariates, read_cube));
  // Resetting the optional destroys the view and the array reference inside it; covariate_rows
  // already holds its own copy.
  covariates->reset();
  VL_PY(target_mask_rows, optional_read(*target_mask, read_mask_rows));
  target_mask->reset();
  VL_PY(imputed_mask_rows, optional_read(*imputed_mask, read_mask_rows));
  imputed_mask->reset();
  VL_PY(weight_rows, optional_read(*target_weights, read_f64_rows));
  target_weights->reset();

  // The node count must be taken before node_ids is moved into the frame below.
  const std::uint64_t n = node_ids->size();
  // The three index and weight lists are checked against the node count first, so a malformed
  // graph is reported before the frame's own checks run.
  VL_PY(adjacency, geo_st::CsrAdjacency::validate(std::move(*indptr), std::move(*indices), std::move(*data), n));
  // Takes its inputs by move, so the locals above are spent afterwards. An error returns here and
  // no Python object is made.
  VL_PY(frame, geo_st::GraphTemporalFrame::from_numpy(
                   std::move(*node_ids), std::move(*timestamps), std::move(*target_rows), std::move(*covariate_rows),
                   std::move(*adjacency), *horizon, std::move(*frequency), std::move(*owner_mask),
                   std::move(*target_mask_rows), std::move(*imputed_mask_rows), std::move(*weight_rows),
                   std::move(*roles)));
  return into_py_object(Native{std::move(*frame)});
}

}  // namespace
}  // namespace graph_temporal_frame

void register_graph_temporal_frame(Registrar& r) {
  using namespace graph_temporal_frame;
  r.method(Ids::from_numpy, from_numpy);
  using F = geo_st::GraphTemporalFrame;
  // These getters read members of the stored frame directly. Only getters are registered, in
  // keeping with the rule that a frame does not change once built.
  r.getter(Ids::node_ids, member_getter<Native, &Native::frame, &F::node_ids>);
  r.getter(Ids::horizon, member_getter<Native, &Native::frame, &F::horizon>);
  r.getter(Ids::frequency, member_getter<Native, &Native::frame, &F::frequency>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py
