#pragma once
#include <cstdint>

namespace venlora::core {

enum class RankerObjective : std::uint8_t { PairwiseLogit = 0, LambdaRank = 1 };

}  // namespace venlora::core
