// The spatial data model family: its five classes and the split functions.
#include "py/geo_core/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_geo_core(Registrar& r) {
  register_coordinate_matrix(r);
  register_time_index(r);
  register_panel_index(r);
  register_geo_spatial_weights(r);
  register_split_manifest(r);
  register_geo_splits(r);
}

}  // namespace venlora::py
