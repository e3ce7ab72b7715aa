#pragma once
// The conversion kinds of the accelerator functions, and their results:
// sequences (never a str) converted element by element into owned native
// arrays, numbers narrowed to single precision here so that every back end
// sees the same inputs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::accelerator {
// An accelerator error as the functions raise it: ValueError "invalid argument: ...".
py::PendingException to_pending(const AcceleratorError& error);
}  // namespace venlora::accelerator

namespace venlora::py {

PyResult<std::vector<std::vector<double>>> to_f64_rows(PyObject* o);
PyResult<std::vector<std::uint32_t>> to_u32_vector(PyObject* o);
PyResult<std::vector<std::uint8_t>> to_opcode_vector(PyObject* o);

// Backend selection, attached, for one operation.
PyResult<accelerator::BackendSelection> select_for(const std::optional<std::string>& backend,
                                                   accelerator::AcceleratorOperation op);


}  // namespace venlora::py
