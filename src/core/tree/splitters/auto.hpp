#pragma once
// Resolved at fit time to the exact or the histogram axis splitter.
#include <array>
#include <string_view>

namespace venlora::core {

struct AutoSplitter {
  static constexpr std::string_view kPythonName = "auto";
  static constexpr std::array<std::string_view, 0> kPythonAliases{};
  static constexpr std::string_view kJsonTag = "Auto";
};

}  // namespace venlora::core
