#pragma once
// Multiclass log-loss: one raw output per class and row.
#include <cstdint>
#include <string_view>

#include "core/objectives/output_transform.hpp"

namespace venlora::core {

struct MulticlassLogLossObjective {
  std::uint64_t class_count = 2;

  static constexpr std::string_view kName = "multiclass_logloss";
  static constexpr std::uint8_t kKind = 2;
  static constexpr OutputTransform kOutputTransform = OutputTransform::Softmax;
};

}  // namespace venlora::core
