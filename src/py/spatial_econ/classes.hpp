#pragma once
// The Python classes of the spatial regressions and what their bodies share.
#include <optional>
#include <string>

#include "geo_core/weights/spatial_weights.hpp"
#include "py/interface/spatial_econ.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/runtime.hpp"
#include "spatial_econ/error.hpp"
#include "spatial_econ/model/model.hpp"

namespace venlora::spatial_econ {
// OSError for the Io variant, ValueError for every other.
py::PendingException to_pending(SpatialEconError error);
}  // namespace venlora::spatial_econ

namespace venlora::py {

struct Registrar;

// Its own wrapper type: GeoSpatialWeights wraps the same record but is
// another Python class, which the regressions refuse.
struct NativeSpatialWeights {
  geo_core::SpatialWeights weights;
};

template <>
struct PyClass<NativeSpatialWeights> : TableClass<ids::SpatialWeights> {};

// One layout for the four regression classes, told apart by the kind they fit
// and named by their interface identifiers.
template <spatial_econ::SpatialModelKind Kind, class Ids>
struct NativeSpatialRegression {
  std::optional<spatial_econ::SpatialRegressionModel> model;
  std::string requested_backend;
};

template <spatial_econ::SpatialModelKind Kind, class Ids>
struct PyClass<NativeSpatialRegression<Kind, Ids>> : TableClass<Ids> {};

void register_spatial_weights(Registrar& r);
void register_spatial_regressions(Registrar& r);

}  // namespace venlora::py
