#include "py/neural/window_forecasters.hpp"

#include <array>

namespace venlora::py {

PyResult<accelerator::BackendSelection> select_window_backend(const std::optional<std::string>& backend) {
  static constexpr std::array kOperations{accelerator::AcceleratorOperation::TanhMlpTraining,
                                          accelerator::AcceleratorOperation::Dense};
  std::optional<std::string_view> name;
  if (backend) name = *backend;
  auto selection = accelerator::select_backend_for_operations(name, kOperations);
  if (!selection) return std::unexpected(map_message_as_neural_error(selection.error().message));
  return std::move(*selection);
}

}  // namespace venlora::py
