#pragma once
// Oblique thresholds on a pair of columns.
#include <string_view>

namespace venlora::core {

struct Diagonal2DSplitter {
  static constexpr std::string_view kPythonName = "diagonal_2d";
  static constexpr std::string_view kJsonTag = "Diagonal2D";
};

}  // namespace venlora::core
