#pragma once
// Resolved at fit time to the exact or the histogram axis splitter.
#include <string_view>

namespace venlora::core {

struct AutoSplitter {
  static constexpr std::string_view kPythonName = "auto";
  static constexpr std::string_view kJsonTag = "Auto";
};

}  // namespace venlora::core
