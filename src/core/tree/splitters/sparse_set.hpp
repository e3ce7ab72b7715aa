#pragma once
// Membership tests on a sparse-set column.
#include <string_view>

namespace venlora::core {

struct SparseSetSplitter {
  static constexpr std::string_view kPythonName = "sparse_set";
  static constexpr std::string_view kJsonTag = "SparseSet";
};

}  // namespace venlora::core
