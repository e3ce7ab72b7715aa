#pragma once
// Kriging reports the core's error type: the kriging forecasters pass its
// refusals on unchanged, and the binding maps them as the core's.
#include "core/error.hpp"

namespace venlora::geostats::kriging {

using core::CoreError;
using core::CoreResult;
using core::invalid_input;

}  // namespace venlora::geostats::kriging
