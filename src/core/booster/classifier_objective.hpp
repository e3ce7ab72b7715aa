#pragma once
#include <cstdint>

namespace venlora::core {

enum class ClassifierObjective : std::uint8_t { BinaryLogLoss = 0, MulticlassLogLoss = 1 };

}  // namespace venlora::core
