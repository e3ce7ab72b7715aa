#pragma once
// The value checks the operation front ends run on their f32 inputs.
#include <cmath>
#include <span>

namespace venlora::accelerator {

inline bool all_finite(std::span<const float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// No value below zero (-0.0 passes): a second moment is a running mean of
// squares, and its square root would turn a negative one into NaN.
inline bool none_negative(std::span<const float> values) {
  for (float v : values)
    if (v < 0.0f) return false;
  return true;
}

}  // namespace venlora::accelerator
