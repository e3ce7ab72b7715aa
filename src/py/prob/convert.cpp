/*
 * Turns Python arguments into vectors and structs that own their data, so the bodies can work on
 * them while detached. Float input takes one of two paths: an exact float64 ndarray of the
 * expected rank is copied from its buffer, and anything else goes through the sequence protocol.
 * Both paths must give the same values, since callers are not told which one ran. Core errors are
 * mapped to Python at the end.
 */
#include "py/prob/convert.hpp"

#include "py/runtime/numpy.hpp"
#include "py/runtime/numpy_api.hpp"

#include <cstring>
#include <type_traits>

namespace venlora::py {
namespace prob_conversions {
namespace {

// Only exact ndarrays: a subclass may give other items than its buffer.
const char* plain_f64_array(PyObject* o, int ndim, ArrayView& view) {
  // A null return means "take the sequence path", not an error.
  if (!is_numpy_array(o) || !PyArray_CheckExact(o)) return nullptr;
  auto r = to_array(o, ArrayElement::Float64, ndim);
  // Another element type or rank also falls back, and the error of to_array is dropped; the list
  // conversion then decides whether the input is acceptable.
  if (!r) return nullptr;
  view = std::move(*r);
  return view.data;
}

// Vector is either LargeVector or std::vector, so both public float conversions share one set of
// rules.
template <class Vector>
PyResult<Vector> float_values(PyObject* o) {
  ArrayView view;
  if (plain_f64_array(o, 1, view)) {
    if (view.c_contiguous) {
      Vector out;
      out.resize(static_cast<std::size_t>(view.shape[0]));
      // Skipped when empty, because memcpy must not be given a null pointer even for zero bytes.
      if (!out.empty()) std::memcpy(out.data(), view.data, out.size() * sizeof(double));
      return out;
    }
    // A strided view has gaps between its items, so a block copy would read wrong ones. For a =
    // [1, 2, 3, 4], a[::2] has shape 2 and yields 1 and 3 through at().
    Vector out(static_cast<std::size_t>(view.shape[0]));
    for (std::int64_t i = 0; i < view.shape[0]; ++i) out[static_cast<std::size_t>(i)] = view.at<double>(i);
    return out;
  }
  VL_PY(items, to_list(o, to_f64));
  // to_list yields a std::vector, which can be moved out as it is; a LargeVector needs an element
  // copy.
  if constexpr (std::is_same_v<Vector, std::vector<double>>)
    return std::move(*items);
  else
    return Vector(items->begin(), items->end());
}

}  // namespace
}  // namespace prob_conversions

PyResult<LargeVector<double>> to_float_list(PyObject* o) {
  return prob_conversions::float_values<LargeVector<double>>(o);
}
PyResult<std::vector<double>> to_float_row(PyObject* o) {
  return prob_conversions::float_values<std::vector<double>>(o);
}

PyResult<std::vector<std::vector<double>>> to_float_rows(PyObject* o) {
  ArrayView view;
  if (prob_conversions::plain_f64_array(o, 2, view)) {
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(view.shape[0]));
    // A shape of (2, 3) gives two vectors of three values, and (0, 3) gives no rows. Indexing with
    // at() keeps this right for strided arrays too.
    for (std::int64_t i = 0; i < view.shape[0]; ++i) {
      auto& row = rows[static_cast<std::size_t>(i)];
      row.resize(static_cast<std::size_t>(view.shape[1]));
      for (std::int64_t j = 0; j < view.shape[1]; ++j) row[static_cast<std::size_t>(j)] = view.at<double>(i, j);
    }
    return rows;
  }
  // Rows convert one by one through to_float_row, so a list of one-dimensional arrays still reads
  // from buffers. Rows of unequal length are let through.
  return to_list(o, to_float_row);
}

PyResult<PredictionRows> to_prediction_rows(PyObject* o) {
  PredictionRows out;
  ArrayView view;
  if (prob_conversions::plain_f64_array(o, 2, view)) {
    // is_flat tells view() which storage to read, so it must be set together with flat, rows and
    // width. With shape (2, 3), flat holds six values and row 1 starts at index 3.
    out.is_flat = true;
    out.rows = static_cast<std::size_t>(view.shape[0]);
    out.width = static_cast<std::size_t>(view.shape[1]);
    if (view.c_contiguous) {
      out.flat.resize(out.rows * out.width);
      if (!out.flat.empty()) std::memcpy(out.flat.data(), view.data, out.flat.size() * sizeof(double));
    } else {
      // Rows form the outer loop so that flat ends up in the same row-major layout as the block
      // copy. The transpose of [[1, 2], [3, 4]] is stored as 1, 2, 3, 4 but must be written as 1,
      // 3, 2, 4.
      out.flat.reserve(out.rows * out.width);
      for (std::int64_t i = 0; i < view.shape[0]; ++i)
        for (std::int64_t j = 0; j < view.shape[1]; ++j) out.flat.push_back(view.at<double>(i, j));
    }
    return out;
  }
  VL_PY(nested, to_list(o, to_float_row));
  out.nested = std::move(*nested);
  return out;
}

PyResult<std::vector<std::uint64_t>> to_count_list(PyObject* o) { return to_list(o, to_u64); }

PyResult<std::vector<prob::CentralInterval>> to_central_intervals(PyObject* o) {
  return to_list(o, [](PyObject* item) -> PyResult<prob::CentralInterval> {
    // The item must convert to a tuple of three before its parts are indexed. (0.2, [1, 2], [5,
    // 6]) becomes alpha 0.2 with two lower and two upper bounds.
    VL_PY(parts, to_tuple(item, 3));
    VL_PY(alpha, to_f64((*parts)[0]));
    VL_PY(lower, to_float_row((*parts)[1]));
    VL_PY(upper, to_float_row((*parts)[2]));
    return prob::CentralInterval{*alpha, std::move(*lower), std::move(*upper)};
  });
}

PyResult<std::vector<prob::DiffusionEdge>> to_diffusion_edges(PyObject* o) {
  return to_list(o, [](PyObject* item) -> PyResult<prob::DiffusionEdge> {
    VL_PY(parts, to_tuple(item, 3));
    VL_PY(source, to_u64((*parts)[0]));
    VL_PY(target, to_u64((*parts)[1]));
    VL_PY(weight, to_f64((*parts)[2]));
    return prob::DiffusionEdge{*source, *target, *weight};
  });
}

}  // namespace venlora::py

namespace venlora::prob {

// Lives in the namespace of ProbError, so an unqualified call finds it through argument-dependent
// lookup.
py::PendingException to_pending(const ProbError& error) {
  return {PyExc_ValueError, "invalid input: " + error.message(), {}};
}

}  // namespace venlora::prob
