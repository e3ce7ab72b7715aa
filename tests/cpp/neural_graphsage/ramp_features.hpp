#pragma once
// The node features the GraphSAGE encoder tests feed: a small repeating ramp
// of values in [-0.3, 0.7).
#include <cstddef>
#include <vector>

#include "neural/graphsage/encoder.hpp"

namespace venlora::neural::graphsage::graphsage_test {

inline Rows ramp(std::size_t n, std::size_t width) {
  Rows rows(n, std::vector<float>(width));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < width; ++c) rows[i][c] = static_cast<float>((i * 7 + c * 3) % 11) / 11.0f - 0.3f;
  return rows;
}

}  // namespace venlora::neural::graphsage::graphsage_test
