#include "py/prob/convert.hpp"

#include "py/numpy.hpp"
#include "py/numpy_api.hpp"

#include <cstring>

namespace venlora::py {

namespace {

// Only exact ndarrays: a subclass may give other items than its buffer.
const char* plain_f64_array(PyObject* o, int ndim, ArrayView& view) {
  if (!is_numpy_array(o) || !PyArray_CheckExact(o)) return nullptr;
  auto r = to_array(o, ArrayElement::Float64, ndim);
  if (!r) return nullptr;
  view = std::move(*r);
  return view.data;
}

}  // namespace

PyResult<std::vector<double>> to_float_list(PyObject* o) {
  ArrayView view;
  if (plain_f64_array(o, 1, view)) {
    std::vector<double> out(static_cast<std::size_t>(view.shape[0]));
    if (view.c_contiguous) {
      if (!out.empty()) std::memcpy(out.data(), view.data, out.size() * sizeof(double));
    } else {
      for (std::int64_t i = 0; i < view.shape[0]; ++i) out[static_cast<std::size_t>(i)] = view.at<double>(i);
    }
    return out;
  }
  return to_list(o, to_f64);
}

PyResult<std::vector<std::vector<double>>> to_float_rows(PyObject* o) {
  ArrayView view;
  if (plain_f64_array(o, 2, view)) {
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(view.shape[0]));
    for (std::int64_t i = 0; i < view.shape[0]; ++i) {
      auto& row = rows[static_cast<std::size_t>(i)];
      row.resize(static_cast<std::size_t>(view.shape[1]));
      for (std::int64_t j = 0; j < view.shape[1]; ++j) row[static_cast<std::size_t>(j)] = view.at<double>(i, j);
    }
    return rows;
  }
  return to_list(o, to_float_list);
}

PyResult<std::vector<std::uint64_t>> to_count_list(PyObject* o) { return to_list(o, to_u64); }

PyResult<std::vector<prob::CentralInterval>> to_central_intervals(PyObject* o) {
  return to_list(o, [](PyObject* item) -> PyResult<prob::CentralInterval> {
    VL_PY(parts, to_tuple(item, 3));
    VL_PY(alpha, to_f64((*parts)[0]));
    VL_PY(lower, to_float_list((*parts)[1]));
    VL_PY(upper, to_float_list((*parts)[2]));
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

PendingException map_prob_error(const prob::ProbError& error) {
  return PendingException{PyExc_ValueError, "invalid input: " + error.message(), {}};
}

}  // namespace venlora::py
