// The geostatistics family: the regressor class and the four module functions.
#include "py/geostats/functions.hpp"
#include "py/geostats/kriging_functions.hpp"
#include "py/interface/geostats.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Collects the family's registrations in one call. The class and the kriging functions bring their
// own registration function, while the remaining functions are paired with their bodies here, one
// by one; a new function needs its id and its body added together.
void register_geostats(Registrar& r) {
  using namespace geostats_functions;
  register_nearest_neighbor_gp_regressor(r);
  register_kriging_functions(r);
  r.function(ids::geostats_empirical_semivariogram_value, body_geostats_empirical_semivariogram_value);
  r.function(ids::geostats_fit_variogram_wls_value, body_geostats_fit_variogram_wls_value);
  r.function(ids::geostats_deterministic_neighbors_value, body_geostats_deterministic_neighbors_value);
  r.function(ids::geostats_directional_lane_distance_matrix_value,
             body_geostats_directional_lane_distance_matrix_value);
}

}  // namespace venlora::py
