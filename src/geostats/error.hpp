/*
 * Failures travel as one of three alternatives inside std::unexpected, so a caller can branch on
 * the kind while message() gives the text. The free helpers return the wrapped form directly.
 */
#pragma once
// The single error type of the geostatistics library.
#include <string>
#include <variant>

#include "support/result.hpp"

namespace venlora::geostats {

struct InvalidInput {
  std::string message;
};
// Carries no text, as message() supplies a fixed one.
struct NotFitted {};
struct LinearSolve {
  std::string message;
};

struct GeostatsError {
  std::variant<InvalidInput, NotFitted, LinearSolve> value;

  static GeostatsError invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
  static GeostatsError not_fitted() { return {NotFitted{}}; }
  static GeostatsError linear_solve(std::string message) { return {LinearSolve{std::move(message)}}; }

  // The display text: the only text that leaves the library.
  std::string message() const;
};

template <class T>
using GeostatsResult = Result<T, GeostatsError>;
using GeostatsStatus = Status<GeostatsError>;

// The wrapper names no value type, so the same return statement serves a GeostatsStatus and a
// GeostatsResult of any T.
inline std::unexpected<GeostatsError> invalid_input(std::string message) {
  return std::unexpected(GeostatsError::invalid_input(std::move(message)));
}
inline std::unexpected<GeostatsError> linear_solve_failure(std::string message) {
  return std::unexpected(GeostatsError::linear_solve(std::move(message)));
}

}  // namespace venlora::geostats
