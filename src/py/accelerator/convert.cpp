/*
 * Turns Python arguments into native vectors and backend selections, and accelerator errors into
 * pending Python exceptions. Lists are converted through to_list with one converter per element,
 * nested once for rows.
 */
#include "py/accelerator/convert.hpp"

#include "py/runtime/results.hpp"

namespace venlora::py {

PyResult<std::vector<std::vector<double>>> to_f64_rows(PyObject* o) { return to_list(o, to_f64_list); }
PyResult<std::vector<std::uint32_t>> to_u32_vector(PyObject* o) { return to_list(o, to_u32); }
PyResult<std::vector<std::uint8_t>> to_opcode_vector(PyObject* o) { return to_list(o, to_u8); }

PyResult<accelerator::BackendSelection> select_for(const std::optional<std::string>& backend,
                                                   accelerator::AcceleratorOperation op) {
  std::optional<std::string_view> name;
  // name only views the caller's string, which outlives this call; it stays empty when no backend
  // was given.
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
