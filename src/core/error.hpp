/*
 * Wraps the failures of the core in one variant, so that its functions can pass errors up through
 * a common result type.
 */
#pragma once
// The single error type of the core library.
#include <string>
#include <variant>

#include "support/io_error.hpp"
#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::core {

struct InvalidInput {
  std::string message;
};

struct CoreError {
  // The order matters: the is_ tests below compare the index, so a new alternative belongs at the
  // end.
  std::variant<InvalidInput, IoError, json::JsonError> value;

  static CoreError invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
  static CoreError io(IoError err) { return {std::move(err)}; }
  static CoreError serialization(json::JsonError err) { return {std::move(err)}; }

  bool is_invalid_input() const { return value.index() == 0; }
  bool is_io() const { return value.index() == 1; }
  bool is_serialization() const { return value.index() == 2; }

  // The display text: the only text that leaves the core.
  std::string message() const;
  std::string debug() const;
};

template <class T>
using CoreResult = Result<T, CoreError>;

// Returns the unexpected part alone, which converts to a CoreResult of any value type; that lets
// functions with different results write "return invalid_input(...)".
inline std::unexpected<CoreError> invalid_input(std::string message) {
  return std::unexpected(CoreError::invalid_input(std::move(message)));
}

}  // namespace venlora::core
