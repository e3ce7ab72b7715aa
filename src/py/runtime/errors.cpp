/*
 * Pairs each library error's message with a Python exception type; the third field stays empty,
 * since no Python exception object exists yet.
 */
#include "py/runtime/errors.hpp"

#include "core/error.hpp"

namespace venlora::py {

// Unlike to_pending, this gives ValueError for I/O errors too.
PendingException map_core_error(core::CoreError error) { return {PyExc_ValueError, error.message(), {}}; }

PendingException map_json_error(json::JsonError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::py

namespace venlora::core {

py::PendingException to_pending(CoreError error) {
  return {error.is_io() ? PyExc_OSError : PyExc_ValueError, error.message(), {}};
}

}  // namespace venlora::core

namespace venlora::json {

py::PendingException to_pending(JsonError error) { return py::map_json_error(std::move(error)); }

}  // namespace venlora::json
