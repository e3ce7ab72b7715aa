/*
 * Derives a variogram shape from the exponential covariance kernel, so a change to that
 * correlation changes this shape too; h = 1 gives about 0.632.
 */
#pragma once
#include <array>
#include <string_view>

#include "geostats/kernels/exponential.hpp"

namespace venlora::geostats {

struct ExponentialVariogram {
  static constexpr std::string_view kName = "exponential";
  static constexpr std::string_view kDisplayName = "Exponential";
  static constexpr std::array<std::string_view, 2> kAliases{"exp", "exponential"};
  // One minus the exponential kernel's correlation.
  static double shape(double h) { return 1.0 - Exponential::correlation(h); }
};

}  // namespace venlora::geostats
