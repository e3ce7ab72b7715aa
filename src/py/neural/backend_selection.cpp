/*
 * Turns an optional backend name and a list of operations into a backend selection, with the
 * router's refusal converted to a Python exception.
 */
#include "py/neural/backend_selection.hpp"

#include <string_view>
#include <utility>

#include "py/neural/errors.hpp"

namespace venlora::py {

PyResult<accelerator::BackendSelection> select_neural_backend(
    const std::optional<std::string>& name, std::span<const accelerator::AcceleratorOperation> operations) {
  std::optional<std::string_view> view;
  // The view points into the caller's string; an absent name stays empty as an optional.
  if (name) view = *name;
  auto selection = accelerator::select_backend_for_operations(view, operations);
  if (!selection) return std::unexpected(map_message_as_neural_error(selection.error().message));
  return std::move(*selection);
}

}  // namespace venlora::py
