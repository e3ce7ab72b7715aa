#pragma once
#include <array>
#include <cmath>
#include <string_view>

namespace venlora::geostats {

struct Matern52 {
  static constexpr std::string_view kName = "matern_5_2";
  static constexpr std::array<std::string_view, 3> kAliases{"matern52", "matern5/2", "matern2.5"};
  static double correlation(double h) {
    const double a = 2.23606797749979 * h;
    // This evaluation order is part of the model's definition.
    return (a * a / 3.0 + (a + 1.0)) * std::exp(-a);
  }
};

}  // namespace venlora::geostats
