#pragma once
// The Python classes of the spatial data model, and what their bodies share:
// the conversions of their arguments and the mapping of the area's errors.
#include <map>
#include <string>
#include <vector>

#include "geo_core/error.hpp"
#include "geo_core/records/coordinate_matrix.hpp"
#include "geo_core/weights/spatial_weights.hpp"
#include "geo_core/records/split_manifest.hpp"
#include "geo_core/records/time_index.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<geo_core::TimeIndex> {
  static constexpr const char* name = "TimeIndex";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<geo_core::PanelIndex> {
  static constexpr const char* name = "PanelIndex";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<geo_core::CoordinateMatrix> {
  static constexpr const char* name = "CoordinateMatrix";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<geo_core::SpatialWeights> {
  static constexpr const char* name = "GeoSpatialWeights";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<geo_core::SplitManifest> {
  static constexpr const char* name = "SplitManifest";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

// Each class file registers its bodies and its class; the split functions
// register together.
void register_time_index(Registrar& r);
void register_panel_index(Registrar& r);
void register_coordinate_matrix(Registrar& r);
void register_geo_spatial_weights(Registrar& r);
void register_split_manifest(Registrar& r);
void register_geo_splits(Registrar& r);

namespace geo {

// A ValueError with the error's display text.
PendingException map_geo_core_error(geo_core::GeoCoreError error);

// The value of a core result, or its error mapped.
template <class T>
PyResult<T> geo_value(geo_core::GeoResult<T> result) {
  if (!result) return std::unexpected(map_geo_core_error(std::move(result.error())));
  return std::move(*result);
}

// A dict whose keys and values are all str, ordered by key bytes.
PyResult<std::map<std::string, std::string>> to_text_map(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o);
// A sequence of (source, target, weight) tuples.
PyResult<std::vector<geo_core::WeightedEdge>> to_edge_list(PyObject* o);

// A str result of a core text operation.
Outcome text_result(geo_core::GeoResult<std::string> text);

// What several classes offer alike, as functions of the record for
// computed_getter (their no-argument methods share a getter's signature).
template <class T>
Outcome json_text_of(const T& record) {
  return text_result(record.to_json());
}
template <class T>
std::uint64_t length_of(const T& record) {
  return record.len();
}

// A shared borrow of the instance passed as a required argument, held until
// the body returns; errors name the argument.
template <class T>
PyResult<SharedBorrow<T>> borrowed_arg(const Call& call, std::size_t index) {
  return extract_arg<T>(call.slots[index], call.spec.parameters[index]);
}

}  // namespace geo
}  // namespace venlora::py
