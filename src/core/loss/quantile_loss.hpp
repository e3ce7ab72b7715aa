#pragma once
// Pinball loss of the `alpha` quantile.
#include <array>
#include <string_view>

namespace venlora::core {

struct QuantileLossConfig {
  double alpha = 0.5;

  static constexpr std::string_view kPythonName = "quantile";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"pinball"}};
  static constexpr std::string_view kJsonTag = "Quantile";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;
};

}  // namespace venlora::core
