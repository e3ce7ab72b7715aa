#include "py/accelerator/convert.hpp"

#include "py/runtime/results.hpp"

namespace venlora::py {

namespace {

Ref made(PyObject* o) {
  if (!o) throw InternalFailure("could not create a Python value");
  return Ref::steal(o);
}

PyResult<std::pair<std::uint64_t, std::uint64_t>> to_pair(PyObject* o) {
  VL_PY(items, to_tuple(o, 2));
  VL_PY(source, to_u64((*items)[0]));
  VL_PY(target, to_u64((*items)[1]));
  return std::pair{*source, *target};
}

}  // namespace

PyResult<float> to_f32(PyObject* o) {
  VL_PY(v, to_f64(o));
  // Beyond the single-precision range the value becomes infinite, which the
  // front ends refuse.
  return static_cast<float>(*v);
}

PyResult<std::vector<float>> to_f32_vector(PyObject* o) { return to_list(o, to_f32); }
PyResult<std::vector<std::vector<float>>> to_f32_rows(PyObject* o) { return to_list(o, to_f32_vector); }
PyResult<std::vector<std::vector<double>>> to_f64_rows(PyObject* o) { return to_list(o, to_f64_list); }
PyResult<std::vector<std::uint32_t>> to_u32_vector(PyObject* o) { return to_list(o, to_u32); }
PyResult<std::vector<std::uint64_t>> to_u64_vector(PyObject* o) { return to_list(o, to_u64); }
PyResult<std::vector<std::uint8_t>> to_opcode_vector(PyObject* o) { return to_list(o, to_u8); }
PyResult<std::vector<std::pair<std::uint64_t, std::uint64_t>>> to_pair_list(PyObject* o) {
  return to_list(o, to_pair);
}

PendingException accelerator_failure(const accelerator::AcceleratorError& error) {
  return {PyExc_ValueError, "invalid argument: " + error.message, {}};
}

PyResult<accelerator::BackendSelection> select_for(const std::optional<std::string>& backend,
                                                   accelerator::AcceleratorOperation op) {
  std::optional<std::string_view> name;
  if (backend) name = *backend;
  auto selection = accelerator::select_backend_for_operation(name, op);
  if (!selection) return std::unexpected(accelerator_failure(selection.error()));
  return std::move(*selection);
}

Ref f32_list(std::span<const float> values) {
  Ref list = made(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), made(PyFloat_FromDouble(values[i])).release());
  return list;
}

Ref f32_rows_list(const std::vector<std::vector<float>>& rows) {
  Ref list = made(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  for (std::size_t i = 0; i < rows.size(); ++i)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f32_list(rows[i]).release());
  return list;
}

}  // namespace venlora::py
