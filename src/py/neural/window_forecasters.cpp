/*
 * Asks select_neural_backend for a backend from the caller's optional name and the two operations
 * a window model needs, tanh MLP training and dense.
 */
#include "py/neural/window_forecasters.hpp"

#include <array>

#include "py/neural/backend_selection.hpp"

namespace venlora::py {

PyResult<accelerator::BackendSelection> select_window_backend(const std::optional<std::string>& backend) {
  static constexpr std::array kOperations{accelerator::AcceleratorOperation::TanhMlpTraining,
                                          accelerator::AcceleratorOperation::Dense};
  return select_neural_backend(backend, kOperations);
}

}  // namespace venlora::py
