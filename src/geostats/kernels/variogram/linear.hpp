#pragma once
#include <array>
#include <string_view>

namespace venlora::geostats {

struct LinearVariogram {
  static constexpr std::string_view kName = "linear";
  static constexpr std::string_view kDisplayName = "Linear";
  static constexpr std::array<std::string_view, 1> kAliases{"linear"};
  // Unbounded: the sill is the slope per range.
  static double shape(double h) { return h; }
};

}  // namespace venlora::geostats
