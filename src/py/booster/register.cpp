// The booster family: the boosted model classes, the rank and portfolio functions and
// the categorical and schema functions.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_venlora_regressor(Registrar& r);
void register_venlora_classifier(Registrar& r);
void register_rank_metrics(Registrar& r);
void register_categorical(Registrar& r);

void register_booster(Registrar& r) {
  register_venlora_regressor(r);
  register_venlora_classifier(r);
  register_rank_metrics(r);
  register_categorical(r);
}

}  // namespace venlora::py
