#pragma once
// The six ordinary kriging module functions.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_kriging_functions(Registrar& r);

}  // namespace venlora::py
