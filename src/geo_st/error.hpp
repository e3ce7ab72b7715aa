#pragma once
// The single error type of the spatio-temporal graph, graph transformer and
// market models. Every variant reaches Python as a ValueError with its
// display text.
#include <string>
#include <variant>

#include "accelerator/error.hpp"
#include "support/io_error.hpp"
#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

// Validation messages of frames, configurations and models alike.
struct InvalidFrame {
  std::string message;
};
struct NotFit {};
struct InvalidBackend {
  std::string message;
};

struct GeoStError {
  std::variant<InvalidFrame, NotFit, IoError, json::JsonError, InvalidBackend> value;

  static GeoStError invalid_frame(std::string message) { return {InvalidFrame{std::move(message)}}; }
  static GeoStError not_fit() { return {NotFit{}}; }
  static GeoStError io(IoError error) { return {std::move(error)}; }
  static GeoStError serialization(json::JsonError error) { return {std::move(error)}; }
  static GeoStError invalid_backend(std::string message) { return {InvalidBackend{std::move(message)}}; }
  // A back end's failure keeps its display text.
  static GeoStError from_accelerator_error(const accelerator::AcceleratorError& e) {
    return invalid_backend(e.display());
  }
  // What the binding's pool runner reports when it cannot run the work.
  static GeoStError invalid_input(std::string message) { return invalid_frame(std::move(message)); }

  bool is_invalid_frame() const { return value.index() == 0; }
  bool is_not_fit() const { return value.index() == 1; }
  bool is_io() const { return value.index() == 2; }
  bool is_serialization() const { return value.index() == 3; }
  bool is_invalid_backend() const { return value.index() == 4; }

  // "invalid graph temporal frame: ...", "model must be fit before
  // prediction", "io error: ...", "serialization error: ...", "invalid
  // compute backend: ...".
  std::string message() const;
  // The variant's name and its payload: "InvalidFrame(horizon must be positive)", "NotFit".
  std::string debug() const;
};

template <class T>
using GeoStResult = Result<T, GeoStError>;
using GeoStStatus = Status<GeoStError>;

inline std::unexpected<GeoStError> invalid_frame(std::string message) {
  return std::unexpected(GeoStError::invalid_frame(std::move(message)));
}

// The refusal of a run stopped on request: an invalid frame with the stop's
// message, which the binding replaces with the exception that asked for it.
std::unexpected<GeoStError> cancelled_run();

// Unwraps a back-end result or returns its error as an invalid backend.
template <class T>
GeoStResult<T> from_accelerator(accelerator::AccelResult<T>&& r) {
  if (!r) return std::unexpected(GeoStError::from_accelerator_error(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

}  // namespace venlora::geo_st
