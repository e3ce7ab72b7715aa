#pragma once
// Hand-built trees for the tests of prediction, records and explanations: a
// leaf, an axis or fuzzy split and a branch over two children.
#include <cstdint>
#include <utility>

#include "core/tree/node.hpp"

namespace venlora::testing {

inline core::Node leaf(double value, double weight = 1.0, double loss = 0.0) {
  return core::Node{core::Leaf{value, weight, loss}};
}

inline core::Node branch(core::Split split, core::Node left, core::Node right, double gain = 1.0,
                         double weight = 1.0) {
  return core::Node{core::Branch{std::move(split), core::Box<core::Node>(std::move(left)),
                                 core::Box<core::Node>(std::move(right)), gain, weight}};
}

inline core::Split axis_split(std::uint64_t feature, double threshold, bool missing_left = true) {
  return core::Split{core::AxisSplit{feature, threshold, missing_left}};
}

inline core::Split fuzzy_split(core::Split base, double bandwidth,
                               core::FuzzyKernel kernel = core::FuzzyKernel::Linear) {
  return core::Split{core::FuzzySplit{core::Box<core::Split>(std::move(base)), bandwidth, kernel}};
}

}  // namespace venlora::testing
