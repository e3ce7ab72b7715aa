#pragma once
#include <array>
#include <cmath>
#include <string_view>

namespace venlora::geostats {

struct Exponential {
  static constexpr std::string_view kName = "exponential";
  // Accepted spellings after lower-casing and dropping '-' and '_'.
  static constexpr std::array<std::string_view, 2> kAliases{"exp", "exponential"};
  static double correlation(double h) { return std::exp(-h); }
};

}  // namespace venlora::geostats
