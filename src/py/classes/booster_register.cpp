// The boosted model classes.
#include "py/registry.hpp"

namespace venlora::py {

void register_booster_bodies(Registrar&) {}

}  // namespace venlora::py
