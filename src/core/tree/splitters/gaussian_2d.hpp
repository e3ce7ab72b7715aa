#pragma once
// Radial splits around a centre in a pair of columns.
#include <string_view>

namespace venlora::core {

struct Gaussian2DSplitter {
  static constexpr std::string_view kPythonName = "gaussian_2d";
  static constexpr std::string_view kJsonTag = "Gaussian2D";
};

}  // namespace venlora::core
