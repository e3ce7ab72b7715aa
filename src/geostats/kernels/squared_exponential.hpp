/*
 * Computes a correlation that decays with the square of the scaled distance.
 */
#pragma once
#include <array>
#include <cmath>
#include <string_view>

namespace venlora::geostats {

struct SquaredExponential {
  static constexpr std::string_view kName = "squared_exponential";
  static constexpr std::array<std::string_view, 3> kAliases{"rbf", "gaussian", "squaredexponential"};
  // No factor of one half: h = 1 gives 0.368, not 0.607.
  static double correlation(double h) { return std::exp(-(h * h)); }
};

}  // namespace venlora::geostats
