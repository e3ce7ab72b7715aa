#pragma once
// Absolute error: leaves are weighted medians.
#include <array>
#include <string_view>

namespace venlora::core {

struct L1Loss {
  static constexpr std::string_view kPythonName = "l1";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 4> kPythonAliases{{"mae", "lad", "absolute_error", "least_absolute_deviation"}};
  static constexpr std::string_view kJsonTag = "L1";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;
};

}  // namespace venlora::core
