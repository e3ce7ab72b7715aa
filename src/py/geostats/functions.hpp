/*
 * Declares the four module function bodies, which share one signature so the registry can hold
 * them alike, and the separate registration of the Gaussian process regressor class.
 */
#pragma once
// Bodies of the geostatistics family.
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace geostats_functions {
Outcome body_geostats_empirical_semivariogram_value(PyObject* module, const Call& call);
Outcome body_geostats_fit_variogram_wls_value(PyObject* module, const Call& call);
Outcome body_geostats_deterministic_neighbors_value(PyObject* module, const Call& call);
Outcome body_geostats_directional_lane_distance_matrix_value(PyObject* module, const Call& call);
}  // namespace geostats_functions

void register_nearest_neighbor_gp_regressor(Registrar& r);

}  // namespace venlora::py
