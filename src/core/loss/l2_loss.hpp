#pragma once
// Squared error: leaves are weighted means.
#include <string_view>

namespace venlora::core {

struct L2Loss {
  static constexpr std::string_view kPythonName = "l2";
  static constexpr std::string_view kJsonTag = "L2";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = true;
};

}  // namespace venlora::core
