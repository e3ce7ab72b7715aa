#pragma once
// The neural error type into Python, shared by the graph, neural and deep
// families: every variant is a ValueError carrying its display text.
#include <string>

#include "neural/error.hpp"
#include "py/runtime/runtime.hpp"

namespace venlora::neural {
// Touches no Python object, so it may be built while detached.
py::PendingException to_pending(NeuralError error);
}  // namespace venlora::neural

namespace venlora::py {

PendingException map_neural_error(neural::NeuralError error);
// A bare message (a back end's or a binding check's) as an invalid argument:
// the text gains the "invalid argument: " prefix.
PendingException map_message_as_neural_error(std::string message);

}  // namespace venlora::py
