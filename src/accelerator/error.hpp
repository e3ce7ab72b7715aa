#pragma once
// The single error type of the compute-backend layer.
#include <string>

#include "support/result.hpp"

namespace venlora::accelerator {

// One variant, InvalidArgument: its display text is the message alone.
struct AcceleratorError {
  std::string message;

  static AcceleratorError invalid_argument(std::string text) { return {std::move(text)}; }
  const std::string& display() const { return message; }
  std::string debug() const;
};

template <class T>
using AccelResult = Result<T, AcceleratorError>;

inline std::unexpected<AcceleratorError> accel_error(std::string text) {
  return std::unexpected(AcceleratorError{std::move(text)});
}

}  // namespace venlora::accelerator
