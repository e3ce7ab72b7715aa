#pragma once
// Exact thresholds on one column.
#include <string_view>

namespace venlora::core {

struct AxisSplitter {
  static constexpr std::string_view kPythonName = "axis";
  static constexpr std::string_view kJsonTag = "Axis";
};

}  // namespace venlora::core
