/*
 * Converts neural errors to pending ValueErrors; a bare message is first wrapped as an
 * invalid-argument NeuralError, so both routes end in to_pending.
 */
#include "py/neural/errors.hpp"

namespace venlora::neural {

py::PendingException to_pending(NeuralError error) { return {PyExc_ValueError, error.message(), {}}; }

}  // namespace venlora::neural

namespace venlora::py {

PendingException map_neural_error(neural::NeuralError error) { return neural::to_pending(std::move(error)); }

PendingException map_message_as_neural_error(std::string message) {
  return map_neural_error(neural::NeuralError::invalid_argument(std::move(message)));
}

}  // namespace venlora::py
