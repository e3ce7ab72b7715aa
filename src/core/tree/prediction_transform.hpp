#pragma once
// How a regressor turns its summed raw value into a prediction.
#include <cstdint>

namespace venlora::core {

enum class PredictionTransform : std::uint8_t { Identity, Expm1 };

}  // namespace venlora::core
