#include "py/accelerator/convert.hpp"

#include "py/runtime/results.hpp"

namespace venlora::py {

namespace {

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

PyResult<accelerator::BackendSelection> select_for(const std::optional<std::string>& backend,
                                                   accelerator::AcceleratorOperation op) {
  std::optional<std::string_view> name;
  if (backend) name = *backend;
  VL_PY(selection, accelerator::select_backend_for_operation(name, op));
  return std::move(*selection);
}

}  // namespace venlora::py

namespace venlora::accelerator {

py::PendingException to_pending(const AcceleratorError& error) {
  return {PyExc_ValueError, "invalid argument: " + error.message, {}};
}

}  // namespace venlora::accelerator
