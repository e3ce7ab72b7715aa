#pragma once
// The single error type of the causal geo experiments.
#include <string>
#include <variant>

#include "accelerator/error.hpp"
#include "support/result.hpp"

namespace venlora::geo_causal {

struct InvalidInput {
  std::string message;
};

struct GeoCausalError {
  std::variant<InvalidInput> value;

  static GeoCausalError invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
  // Back-end failures keep their display text unchanged.
  static GeoCausalError from_accelerator_error(const accelerator::AcceleratorError& e) {
    return invalid_input(e.display());
  }

  // The display text: the bare message, with no prefix.
  const std::string& message() const;
};

template <class T>
using GeoCausalResult = Result<T, GeoCausalError>;
using GeoCausalStatus = Status<GeoCausalError>;

inline std::unexpected<GeoCausalError> geo_causal_error(std::string message) {
  return std::unexpected(GeoCausalError::invalid_input(std::move(message)));
}

// Unwraps a back-end result or returns its error as a GeoCausalError.
template <class T>
GeoCausalResult<T> from_accelerator(accelerator::AccelResult<T>&& r) {
  if (!r) return std::unexpected(GeoCausalError::from_accelerator_error(r.error()));
  return std::move(*r);
}

}  // namespace venlora::geo_causal
