// The families of bodies, one line each: a family adds its folder under
// src/py/ with one register.cpp, and one line here.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_manifest(Registrar& r);
void register_forecasting(Registrar& r);
void register_booster(Registrar& r);
void register_geo_core(Registrar& r);
void register_geostats(Registrar& r);
void register_geo_causal(Registrar& r);
void register_prob(Registrar& r);
void register_spatial_econ(Registrar& r);
void register_accelerator(Registrar& r);
void register_neural(Registrar& r);
void register_geo_st(Registrar& r);
void register_graph(Registrar& r);
void register_deep(Registrar& r);

void register_families(Registrar& r) {
  register_manifest(r);
  register_forecasting(r);
  register_booster(r);
  register_geo_core(r);
  register_geostats(r);
  register_geo_causal(r);
  register_prob(r);
  register_spatial_econ(r);
  register_accelerator(r);
  register_neural(r);
  register_geo_st(r);
  register_graph(r);
  register_deep(r);
}

}  // namespace venlora::py
