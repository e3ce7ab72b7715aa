// The spatial data model family: its five classes, the split functions, the
// feature and cell-id functions and the weighted overlay.
#include "py/geo_core/classes.hpp"
#include "py/geo_core/feature_args.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_geo_core(Registrar& r) {
  register_coordinate_matrix(r);
  register_time_index(r);
  register_panel_index(r);
  register_geo_spatial_weights(r);
  register_split_manifest(r);
  register_geo_splits(r);
  register_geo_cell_functions(r);
  register_geo_feature_functions(r);
  register_weighted_overlay(r);
}

}  // namespace venlora::py
