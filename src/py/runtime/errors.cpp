#include "py/runtime/errors.hpp"

#include "core/error.hpp"

namespace venlora::py {

PendingException map_core_error(core::CoreError error) { return {PyExc_ValueError, error.message(), {}}; }

PendingException map_core_error_with_io(core::CoreError error) {
  return {error.is_io() ? PyExc_OSError : PyExc_ValueError, error.message(), {}};
}

PendingException map_json_error(json::JsonError error) { return {PyExc_ValueError, error.message(), {}}; }

PendingException map_json_error_as_runtime_error(json::JsonError error) {
  return {PyExc_RuntimeError, error.message(), {}};
}

}  // namespace venlora::py
