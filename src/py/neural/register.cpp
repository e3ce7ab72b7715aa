// The neural family: the window forecasters and the neural panel forecasters.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_nbeats_forecaster(Registrar& r);
void register_nhits_forecaster(Registrar& r);
void register_neural_panel_forecaster(Registrar& r);
void register_lane_neural_panel_forecaster(Registrar& r);

void register_neural(Registrar& r) {
  register_nbeats_forecaster(r);
  register_nhits_forecaster(r);
  register_neural_panel_forecaster(r);
  register_lane_neural_panel_forecaster(r);
}

}  // namespace venlora::py
