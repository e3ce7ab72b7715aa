#pragma once
// The single error type of the probabilistic library.
#include <string>
#include <variant>

#include "accelerator/error.hpp"
#include "support/result.hpp"

namespace venlora::prob {

struct InvalidArgument {
  std::string message;
};

struct ProbError {
  std::variant<InvalidArgument> value;

  static ProbError invalid_argument(std::string message) { return {InvalidArgument{std::move(message)}}; }
  // Accelerator failures keep their display text unchanged.
  static ProbError from_accelerator_error(const accelerator::AcceleratorError& e) {
    return invalid_argument(e.display());
  }

  // The bare message; the binding layer puts "invalid input: " before it.
  const std::string& message() const;
};

template <class T>
using ProbResult = Result<T, ProbError>;
using ProbStatus = Status<ProbError>;

inline std::unexpected<ProbError> prob_error(std::string message) {
  return std::unexpected(ProbError::invalid_argument(std::move(message)));
}

// Unwraps an accelerator result or returns its error as a ProbError.
template <class T>
ProbResult<T> from_accelerator(accelerator::AccelResult<T>&& r) {
  if (!r) return std::unexpected(ProbError::from_accelerator_error(r.error()));
  return std::move(*r);
}

}  // namespace venlora::prob
