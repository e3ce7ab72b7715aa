#pragma once
// The backend a neural model's constructor names, for the operations the
// model runs; shared by the graph and neural families.
#include <optional>
#include <span>
#include <string>

#include "accelerator/routing/backend.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::py {

// The named backend (automatic when absent) for every one of `operations`;
// a refusal is an invalid argument with the router's text.
PyResult<accelerator::BackendSelection> select_neural_backend(
    const std::optional<std::string>& name, std::span<const accelerator::AcceleratorOperation> operations);

}  // namespace venlora::py
