#pragma once
// The configuration and row sets the split search tests start from.
#include <cstdint>
#include <vector>

#include "core/tree/config.hpp"

namespace split_test {

// Squared loss with the given smallest leaf.
inline venlora::core::TreeConfig l2_config(std::uint64_t min_leaf = 1) {
  venlora::core::TreeConfig c;
  c.tree.min_samples_leaf = min_leaf;
  c.loss = venlora::core::LossConfig{venlora::core::L2Loss{}};
  return c;
}

// Rows 0 .. n-1 in order.
inline std::vector<std::uint64_t> all_rows(std::uint64_t n) {
  std::vector<std::uint64_t> r(n);
  for (std::uint64_t i = 0; i < n; ++i) r[i] = i;
  return r;
}

}  // namespace split_test
