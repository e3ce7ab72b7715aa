/*
 * Derives a variogram shape from the squared-exponential kernel; h = 2 gives about 0.982.
 */
#pragma once
#include <array>
#include <string_view>

#include "geostats/kernels/squared_exponential.hpp"

namespace venlora::geostats {

struct GaussianVariogram {
  static constexpr std::string_view kName = "gaussian";
  static constexpr std::string_view kDisplayName = "Gaussian";
  // These spellings are separate from the kernel's: "rbf" is not accepted here, nor "gauss" there.
  static constexpr std::array<std::string_view, 2> kAliases{"gauss", "gaussian"};
  // One minus the squared-exponential kernel's correlation.
  static double shape(double h) { return 1.0 - SquaredExponential::correlation(h); }
};

}  // namespace venlora::geostats
