#pragma once
// The branch the explanation tests build their trees from: an axis split whose
// cover (sample weight) is given, as the explanations weigh paths by it.
#include <cstdint>
#include <utility>

#include "core/tree/node.hpp"
#include "tree_builders.hpp"

namespace explain_test {

inline venlora::core::Node axis_node(std::uint64_t feature, double threshold, venlora::core::Node left,
                                     venlora::core::Node right, double cover, bool missing_left = true) {
  return venlora::testing::branch(venlora::testing::axis_split(feature, threshold, missing_left), std::move(left),
                                  std::move(right), 0.0, cover);
}

}  // namespace explain_test
