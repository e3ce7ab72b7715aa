#pragma once
// Huber loss: squared near zero, absolute beyond `delta`.
#include <array>
#include <string_view>

namespace venlora::core {

struct HuberLossConfig {
  double delta = 1.0;

  static constexpr std::string_view kPythonName = "huber";
  static constexpr std::array<std::string_view, 0> kPythonAliases{};
  static constexpr std::string_view kJsonTag = "Huber";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;
};

}  // namespace venlora::core
