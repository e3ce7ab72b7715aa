// SpatialWeights: spatial weights from (row, column, value) triplets.
#include "py/interface/spatial_econ.hpp"
#include "py/runtime/getters.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"
#include "py/spatial_econ/classes.hpp"
#include "spatial_econ/operator/weights_ops.hpp"

namespace venlora::py {
namespace spatial_weights {
namespace {

using Native = NativeSpatialWeights;

PyResult<std::vector<std::uint64_t>> to_index_list(PyObject* o) { return to_list(o, to_u64); }

// Arguments are converted in the order written and the first failure returns at once, so a bad
// n_rows is reported even when values is bad too. The Python object is created only after the
// weights have been built.
Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::SpatialWeights_new;
  VL_PY(n_rows, call.required(A::n_rows, to_u64));
  VL_PY(n_cols, call.required(A::n_cols, to_u64));
  VL_PY(rows, call.required(A::rows, to_index_list));
  VL_PY(cols, call.required(A::cols, to_index_list));
  VL_PY(values, call.required(A::values, to_f64_list));
  VL_PY(row_standardize, call.with_default(A::row_standardize, to_bool));
  // The three lists are parallel: rows [0, 1], cols [1, 0] and values [1.0, 0.5] put 1.0 at (0, 1)
  // and 0.5 at (1, 0). An error from here passes through to_pending below.
  VL_PY(weights, spatial_econ::spatial_weights_from_triplets(*n_rows, *n_cols, std::move(*rows), std::move(*cols),
                                                             std::move(*values), *row_standardize));
  return into_py_object_of_type(Native{std::move(*weights)}, type);
}

// Answers from the record's node count, not from a stored copy of the constructor argument.
std::uint64_t n_rows(const Native& n) { return n.weights.n_nodes; }
std::vector<std::uint64_t> isolated_rows(const Native& n) { return n.weights.isolated_nodes(); }

}  // namespace
}  // namespace spatial_weights

void register_spatial_weights(Registrar& r) {
  using namespace spatial_weights;
  using Ids = ids::SpatialWeights;
  r.constructor(Ids::constructor, construct);
  r.getter(Ids::n_rows, computed_getter<Native, n_rows>);
  r.noargs(Ids::isolated_rows, computed_getter<Native, isolated_rows>);
  r.klass(Ids::klass, class_entry_of<Native>());
}

}  // namespace venlora::py

namespace venlora::spatial_econ {

// Only records the exception type and message; nothing is raised until the entry guard handles the
// outcome.
py::PendingException to_pending(SpatialEconError error) {
  if (error.is_io()) return py::os_error(error.message()).error();
  return py::value_error(error.message()).error();
}

}  // namespace venlora::spatial_econ
