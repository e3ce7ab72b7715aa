#include <fmt/format.h>

#include "py/geo_core/classes.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py::geo {

PyResult<std::map<std::string, std::string>> to_text_map(PyObject* o) {
  if (!PyDict_Check(o)) return std::unexpected(type_mismatch(o, "dict"));
  std::map<std::string, std::string> out;
  // A snapshot of the items, so that another thread changing the dict cannot
  // invalidate the walk.
  Ref items = Ref::steal(PyDict_Items(o));
  if (!items) return std::unexpected(fetch_error());
  Py_ssize_t n = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    VL_PY(key, to_text(PyTuple_GET_ITEM(pair, 0)));
    VL_PY(value, to_text(PyTuple_GET_ITEM(pair, 1)));
    out.insert_or_assign(std::move(*key), std::move(*value));
  }
  return out;
}

PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o) { return to_list(o, to_u64); }

namespace {

// An exact int converts directly; anything else through the index protocol.
PyResult<std::uint64_t> edge_endpoint(PyObject* o) {
  if (PyLong_CheckExact(o)) {
    unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::unexpected(fetch_error());
    return static_cast<std::uint64_t>(v);
  }
  return to_u64(o);
}

PyResult<geo_core::WeightedEdge> to_edge(PyObject* o) {
  if (!PyTuple_Check(o)) return std::unexpected(type_mismatch(o, "tuple"));
  Py_ssize_t size = PyTuple_GET_SIZE(o);
  if (size != 3) return value_error(fmt::format("expected tuple of length 3, but got tuple of length {}", size));
  VL_PY(source, edge_endpoint(PyTuple_GET_ITEM(o, 0)));
  VL_PY(target, edge_endpoint(PyTuple_GET_ITEM(o, 1)));
  VL_PY(weight, to_f64(PyTuple_GET_ITEM(o, 2)));
  return geo_core::WeightedEdge{*source, *target, *weight};
}

}  // namespace

PyResult<std::vector<geo_core::WeightedEdge>> to_edge_list(PyObject* o) {
  // A list is read by index, each item held while it is converted (another
  // thread may change the list meanwhile); other sequences are iterated.
  if (!PyList_CheckExact(o)) return to_list(o, to_edge);
  std::vector<geo_core::WeightedEdge> out;
  out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(o)));
  for (Py_ssize_t i = 0;; ++i) {
    PyObject* raw = PyList_GetItemRef(o, i);
    if (!raw) {
      if (!PyErr_ExceptionMatches(PyExc_IndexError)) return std::unexpected(fetch_error());
      PyErr_Clear();
      return out;
    }
    Ref item = Ref::steal(raw);
    VL_PY(edge, to_edge(raw));
    out.push_back(*edge);
  }
}

}  // namespace venlora::py::geo

namespace venlora::geo_core {

py::PendingException to_pending(GeoCoreError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::geo_core
