#pragma once
// Squared error of log(target + offset).
#include <array>
#include <string_view>

namespace venlora::core {

struct LogL2LossConfig {
  double offset = 1.0;

  static constexpr std::string_view kPythonName = "log_l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"log", "log_squared_error"}};
  static constexpr std::string_view kJsonTag = "LogL2";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = true;
};

}  // namespace venlora::core
