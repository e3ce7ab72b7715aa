#pragma once
// Oblique thresholds on a pair of columns.
#include <array>
#include <string_view>

namespace venlora::core {

struct Diagonal2DSplitter {
  static constexpr std::string_view kPythonName = "diagonal_2d";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"diagonal2d"}};
  static constexpr std::string_view kJsonTag = "Diagonal2D";
};

}  // namespace venlora::core
