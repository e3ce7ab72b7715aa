#pragma once
// Cell ids report the core's error type, which the binding maps as before
// they joined the spatial area.
#include "core/error.hpp"

namespace venlora::geo_core::cells {

using core::CoreError;
using core::CoreResult;
using core::invalid_input;

}  // namespace venlora::geo_core::cells
