#pragma once
#include <cstdint>

namespace venlora::core {

// How raw outputs become predictions.
enum class OutputTransform : std::uint8_t { Identity = 0, Sigmoid = 1, Softmax = 2 };

}  // namespace venlora::core
