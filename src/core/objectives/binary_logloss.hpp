#pragma once
// Binary log-loss: one raw output per row, the positive class's log-odds.
#include <cstdint>
#include <string_view>

#include "core/objectives/output_transform.hpp"

namespace venlora::core {

struct BinaryLogLossObjective {
  static constexpr std::string_view kName = "binary_logloss";
  static constexpr std::uint8_t kKind = 1;
  static constexpr OutputTransform kOutputTransform = OutputTransform::Sigmoid;
};

}  // namespace venlora::core
