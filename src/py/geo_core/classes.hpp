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
#include "py/interface/geo_core.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::geo_core {
// A ValueError with the error's display text.
py::PendingException to_pending(GeoCoreError error);
}  // namespace venlora::geo_core

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<geo_core::TimeIndex> : TableClass<ids::TimeIndex> {};

template <>
struct PyClass<geo_core::PanelIndex> : TableClass<ids::PanelIndex> {};

template <>
struct PyClass<geo_core::CoordinateMatrix> : TableClass<ids::CoordinateMatrix> {};

template <>
struct PyClass<geo_core::SpatialWeights> : TableClass<ids::GeoSpatialWeights> {};

template <>
struct PyClass<geo_core::SplitManifest> : TableClass<ids::SplitManifest> {};

// Each class file registers its bodies and its class; the split functions
// register together.
void register_time_index(Registrar& r);
void register_panel_index(Registrar& r);
void register_coordinate_matrix(Registrar& r);
void register_geo_spatial_weights(Registrar& r);
void register_split_manifest(Registrar& r);
void register_geo_splits(Registrar& r);

namespace geo {

// The value of a core result, or its error mapped by type.
template <class T, class E>
PyResult<T> geo_value(Result<T, E> result) {
  if (!result) return fail(result);
  return std::move(*result);
}

// A dict whose keys and values are all str, ordered by key bytes.
PyResult<std::map<std::string, std::string>> to_text_map(PyObject* o);
PyResult<std::vector<std::uint64_t>> to_u64_list(PyObject* o);
// A sequence of (source, target, weight) tuples.
PyResult<std::vector<geo_core::WeightedEdge>> to_edge_list(PyObject* o);

// What several classes offer alike, as functions of the record for
// computed_getter (their no-argument methods share a getter's signature).
template <class T>
std::uint64_t length_of(const T& record) {
  return record.len();
}

}  // namespace geo
}  // namespace venlora::py
