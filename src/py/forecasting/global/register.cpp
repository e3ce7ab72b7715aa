// The global forecasters: the lag, direct and rectified recursive classes.
#include "py/forecasting/global/global_classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_global_forecasters(Registrar& r) {
  register_lag_forecaster(r);
  register_horizon_forecasters(r);
}

}  // namespace venlora::py
