#pragma once
// Radial splits around a centre in a pair of columns.
#include <array>
#include <string_view>

namespace venlora::core {

struct Gaussian2DSplitter {
  static constexpr std::string_view kPythonName = "gaussian_2d";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"radial", "gaussian2d"}};
  static constexpr std::string_view kJsonTag = "Gaussian2D";
};

}  // namespace venlora::core
