#pragma once
// The finiteness check the operation front ends run on their f32 inputs.
#include <cmath>
#include <span>

namespace venlora::accelerator {

inline bool all_finite(std::span<const float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace venlora::accelerator
