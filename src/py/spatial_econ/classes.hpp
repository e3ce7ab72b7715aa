#pragma once
// The Python classes of the spatial regressions and what their bodies share.
#include <optional>
#include <string>

#include "geo_core/weights/spatial_weights.hpp"
#include "py/runtime/classes.hpp"
#include "py/runtime/runtime.hpp"
#include "spatial_econ/error.hpp"
#include "spatial_econ/model/model.hpp"

namespace venlora::py {

struct Registrar;

// Its own wrapper type: GeoSpatialWeights wraps the same record but is
// another Python class, which the regressions refuse.
struct NativeSpatialWeights {
  geo_core::SpatialWeights weights;
};

template <>
struct PyClass<NativeSpatialWeights> {
  static constexpr const char* name = "SpatialWeights";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

// One layout for the four regression classes, told apart by the kind they fit.
template <spatial_econ::SpatialModelKind Kind>
struct NativeSpatialRegression {
  std::optional<spatial_econ::SpatialRegressionModel> model;
  std::string requested_backend;
};

#define VL_SPATIAL_REGRESSION_CLASS(KIND, NAME)                                           \
  template <>                                                                              \
  struct PyClass<NativeSpatialRegression<spatial_econ::SpatialModelKind::KIND>> {          \
    static constexpr const char* name = NAME;                                              \
    static constexpr bool thread_bound = false;                                            \
    static inline ClassTypeCell cell;                                                      \
  };
VL_SPATIAL_REGRESSION_CLASS(SpatialLag, "SpatialLagRegressor")
VL_SPATIAL_REGRESSION_CLASS(SpatialError, "SpatialErrorRegressor")
VL_SPATIAL_REGRESSION_CLASS(SpatialDurbin, "SpatialDurbinRegressor")
VL_SPATIAL_REGRESSION_CLASS(SpatialTwoStageLeastSquares, "SpatialTwoStageLeastSquares")
#undef VL_SPATIAL_REGRESSION_CLASS

// OSError for the Io variant, ValueError for every other.
PendingException map_spatial_econ_error(spatial_econ::SpatialEconError error);

void register_spatial_weights(Registrar& r);
void register_spatial_regressions(Registrar& r);

}  // namespace venlora::py
