#pragma once
// Membership tests on a sparse-set column.
#include <array>
#include <string_view>

namespace venlora::core {

struct SparseSetSplitter {
  static constexpr std::string_view kPythonName = "sparse_set";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"sparse"}};
  static constexpr std::string_view kJsonTag = "SparseSet";
};

}  // namespace venlora::core
