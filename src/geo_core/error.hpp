#pragma once
// The single error type of the spatial data model.
#include <string>
#include <utility>
#include <variant>

#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::geo_core {

// A refused input: displayed as the message alone.
struct InvalidInput {
  std::string message;
};

// A failure of the JSON reader or writer: displayed after "serialization failed: ".
struct Serialization {
  json::JsonError error;
};

struct GeoCoreError {
  std::variant<InvalidInput, Serialization> value;

  static GeoCoreError invalid_input(std::string message) { return {InvalidInput{std::move(message)}}; }
  static GeoCoreError serialization(json::JsonError error) { return {Serialization{std::move(error)}}; }

  bool is_invalid_input() const { return value.index() == 0; }
  bool is_serialization() const { return value.index() == 1; }

  // The display text: the only text that leaves the area.
  std::string message() const;
};

template <class T>
using GeoResult = Result<T, GeoCoreError>;
using GeoStatus = Status<GeoCoreError>;

inline std::unexpected<GeoCoreError> invalid_input(std::string message) {
  return std::unexpected(GeoCoreError::invalid_input(std::move(message)));
}

}  // namespace venlora::geo_core
