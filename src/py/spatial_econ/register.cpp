// The spatial regression family: the weights class and the four regressions.
#include "py/runtime/registry.hpp"
#include "py/spatial_econ/classes.hpp"

namespace venlora::py {

void register_spatial_econ(Registrar& r) {
  register_spatial_weights(r);
  register_spatial_regressions(r);
}

}  // namespace venlora::py
