/*
 * Computes a correlation that falls from 1 at h = 0 as a linear factor times an exponential.
 */
#pragma once
#include <array>
#include <cmath>
#include <string_view>

namespace venlora::geostats {

struct Matern32 {
  static constexpr std::string_view kName = "matern_3_2";
  static constexpr std::array<std::string_view, 3> kAliases{"matern32", "matern3/2", "matern1.5"};
  static double correlation(double h) {
    // h = 1 gives 2.732 * exp(-1.732), about 0.483.
    const double a = 1.7320508075688772 * h;
    return (1.0 + a) * std::exp(-a);
  }
};

}  // namespace venlora::geostats
