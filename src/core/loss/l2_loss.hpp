#pragma once
// Squared error: leaves are weighted means.
#include <array>
#include <string_view>

namespace venlora::core {

struct L2Loss {
  static constexpr std::string_view kPythonName = "l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"squared_error"}};
  static constexpr std::string_view kJsonTag = "L2";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = true;
};

}  // namespace venlora::core
