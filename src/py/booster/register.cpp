// The booster family: the boosted model classes.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_venlora_regressor(Registrar& r);
void register_venlora_classifier(Registrar& r);

void register_booster(Registrar& r) {
  register_venlora_regressor(r);
  register_venlora_classifier(r);
}

}  // namespace venlora::py
