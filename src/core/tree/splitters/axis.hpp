#pragma once
// Exact thresholds on one column.
#include <array>
#include <string_view>

namespace venlora::core {

struct AxisSplitter {
  static constexpr std::string_view kPythonName = "axis";
  static constexpr std::array<std::string_view, 0> kPythonAliases{};
  static constexpr std::string_view kJsonTag = "Axis";
};

}  // namespace venlora::core
