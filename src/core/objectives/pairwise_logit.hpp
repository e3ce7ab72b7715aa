#pragma once
// Pairwise logistic ranking: every mis-orderable pair of a group weighs alike.
#include <cstdint>
#include <string_view>

#include "core/objectives/output_transform.hpp"

namespace venlora::core {

struct PairwiseLogitObjective {
  static constexpr std::string_view kName = "pairwise_logit";
  static constexpr std::uint8_t kKind = 3;
  static constexpr OutputTransform kOutputTransform = OutputTransform::Identity;
  static constexpr bool kNdcgWeighting = false;
};

}  // namespace venlora::core
