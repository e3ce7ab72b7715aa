#pragma once
// Library errors into Python exceptions: the display text, unchanged.
#include "py/runtime/runtime.hpp"
#include "support/json/error.hpp"

namespace venlora::core {
struct CoreError;
}  // namespace venlora::core

namespace venlora::py {

PendingException map_core_error(core::CoreError error);
PendingException map_core_error_with_io(core::CoreError error);
PendingException map_json_error(json::JsonError error);
PendingException map_json_error_as_runtime_error(json::JsonError error);

}  // namespace venlora::py
