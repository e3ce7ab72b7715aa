#pragma once
// The single error type of the graph encoders, neural forecasters and deep
// models. Every variant reaches Python as a ValueError with its display text.
#include <cstdint>
#include <string>
#include <variant>

#include "accelerator/error.hpp"
#include "support/io_error.hpp"
#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::neural {

struct InvalidArgument {
  std::string message;
};
struct ChecksumMismatch {
  std::string expected;
  std::string actual;
};
struct DuplicateId {
  std::uint64_t id;
};
struct InvalidRowCount {
  std::uint64_t expected;
  std::uint64_t actual;
};

struct NeuralError {
  std::variant<InvalidArgument, IoError, json::JsonError, ChecksumMismatch, DuplicateId, InvalidRowCount> value;

  static NeuralError invalid_argument(std::string message) { return {InvalidArgument{std::move(message)}}; }
  // The name the binding's pool runner uses for a refused pool or a stop.
  static NeuralError invalid_input(std::string message) { return invalid_argument(std::move(message)); }
  static NeuralError io(IoError err) { return {std::move(err)}; }
  static NeuralError json(json::JsonError err) { return {std::move(err)}; }
  static NeuralError checksum_mismatch(std::string expected, std::string actual) {
    return {ChecksumMismatch{std::move(expected), std::move(actual)}};
  }
  static NeuralError duplicate_id(std::uint64_t id) { return {DuplicateId{id}}; }
  static NeuralError invalid_row_count(std::uint64_t expected, std::uint64_t actual) {
    return {InvalidRowCount{expected, actual}};
  }
  // Back-end failures keep their text, as an invalid argument.
  static NeuralError from_accelerator_error(const accelerator::AcceleratorError& e) {
    return invalid_argument(e.display());
  }

  bool is_invalid_argument() const { return value.index() == 0; }
  bool is_io() const { return value.index() == 1; }
  bool is_json() const { return value.index() == 2; }

  // The display text: "invalid argument: ...", "io error: ...", and so on.
  std::string message() const;
  // The form inside the texts of failed internal assertions: the variant's
  // name, then its payload (texts quoted and escaped, numbers in decimal).
  std::string debug() const;
};

template <class T>
using NeuralResult = Result<T, NeuralError>;
using NeuralStatus = Status<NeuralError>;

inline std::unexpected<NeuralError> neural_error(std::string message) {
  return std::unexpected(NeuralError::invalid_argument(std::move(message)));
}

// Unwraps a back-end result or returns its error as an invalid argument.
template <class T>
NeuralResult<T> from_accelerator(accelerator::AccelResult<T>&& r) {
  if (!r) return std::unexpected(NeuralError::from_accelerator_error(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace venlora::neural
