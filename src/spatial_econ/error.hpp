#pragma once
// The single error type of the spatial regressions.
#include <string>
#include <utility>
#include <variant>

#include "accelerator/error.hpp"
#include "geo_core/error.hpp"
#include "support/io_error.hpp"
#include "support/json/error.hpp"
#include "support/result.hpp"

namespace venlora::spatial_econ {

struct InvalidArgument {
  std::string message;
};
struct SingularSystem {};
struct Io {
  IoError error;
};
struct Serialization {
  json::JsonError error;
};
struct GeoCore {
  geo_core::GeoCoreError error;
};
struct Accelerator {
  accelerator::AcceleratorError error;
};

struct SpatialEconError {
  std::variant<InvalidArgument, SingularSystem, Io, Serialization, GeoCore, Accelerator> value;

  // The shared runners' name for a refused input (a pool that cannot start).
  static SpatialEconError invalid_input(std::string message) { return {InvalidArgument{std::move(message)}}; }

  bool is_io() const { return std::holds_alternative<Io>(value); }
  // The display text: the only text that leaves the area.
  std::string message() const;
};

template <class T>
using EconResult = Result<T, SpatialEconError>;
using EconStatus = Status<SpatialEconError>;

inline std::unexpected<SpatialEconError> invalid_argument(std::string message) {
  return std::unexpected(SpatialEconError{InvalidArgument{std::move(message)}});
}
inline std::unexpected<SpatialEconError> singular_system() {
  return std::unexpected(SpatialEconError{SingularSystem{}});
}
inline std::unexpected<SpatialEconError> accelerator_failure(accelerator::AcceleratorError error) {
  return std::unexpected(SpatialEconError{Accelerator{std::move(error)}});
}
inline std::unexpected<SpatialEconError> geo_core_failure(geo_core::GeoCoreError error) {
  return std::unexpected(SpatialEconError{GeoCore{std::move(error)}});
}
inline std::unexpected<SpatialEconError> io_failure(IoError error) {
  return std::unexpected(SpatialEconError{Io{std::move(error)}});
}
inline std::unexpected<SpatialEconError> serialization_failure(json::JsonError error) {
  return std::unexpected(SpatialEconError{Serialization{std::move(error)}});
}

// The value of a backend result, or its error as the Accelerator variant.
template <class T>
EconResult<T> from_accel(accelerator::AccelResult<T> r) {
  if (!r) return accelerator_failure(std::move(r.error()));
  return std::move(*r);
}

}  // namespace venlora::spatial_econ
