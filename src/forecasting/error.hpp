#pragma once
// Forecasting reports the core's error type: the boosted models it builds on
// fail in the same words, and the binding maps both alike.
#include "core/error.hpp"

namespace venlora::forecasting {

using core::CoreError;
using core::CoreResult;
using core::InvalidInput;
using core::invalid_input;

}  // namespace venlora::forecasting
