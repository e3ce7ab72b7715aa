#pragma once
// Library errors into Python exceptions: the display text, unchanged. Each
// error type's mapping is its `to_pending` overload in the error's namespace,
// which VL_PY applies by type.
#include <type_traits>

#include "py/runtime/runtime.hpp"
#include "support/json/error.hpp"

namespace venlora::core {
struct CoreError;
// ValueError; OSError for the Io variant (only file work yields it).
py::PendingException to_pending(CoreError error);
}  // namespace venlora::core

namespace venlora::json {
// ValueError.
py::PendingException to_pending(JsonError error);
}  // namespace venlora::json

namespace venlora::py {

PendingException map_core_error(core::CoreError error);
PendingException map_json_error(json::JsonError error);

// Where a JSON failure is a RuntimeError: the one mapping that differs by place.
template <class T>
PyResult<T> json_error_as_runtime_error(Result<T, json::JsonError> r) {
  if (!r) return std::unexpected(PendingException{PyExc_RuntimeError, r.error().message(), {}});
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace venlora::py
