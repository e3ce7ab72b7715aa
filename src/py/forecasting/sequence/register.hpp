#pragma once
// The sequence module functions: checks, state-space filters, reference
// paths, blending, group error summaries and out-of-fold rows.
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_sequence(Registrar& r);

}  // namespace venlora::py
