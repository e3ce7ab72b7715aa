#pragma once
// LambdaRank: pairs weighted by the change of NDCG a swap would cause.
#include <cstdint>
#include <string_view>

#include "core/objectives/output_transform.hpp"

namespace venlora::core {

struct LambdaRankObjective {
  static constexpr std::string_view kName = "lambdarank";
  static constexpr std::uint8_t kKind = 3;
  static constexpr OutputTransform kOutputTransform = OutputTransform::Identity;
  static constexpr bool kNdcgWeighting = true;
};

}  // namespace venlora::core
