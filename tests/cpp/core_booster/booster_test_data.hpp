/*
 * Generates seeded regression data and compares trees node by node. The data from make_regression
 * depends on the seed and the shape alone, and same_node walks two trees in parallel, stopping at
 * the first difference it finds.
 */
#pragma once
// Synthetic fixtures and independent references for the boosting tests.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/node.hpp"
#include "support/random.hpp"

namespace venlora::testing {

struct Regression {
  core::Dataset x;
  std::vector<double> y;
};

// y = 3 sin(x0) + x1^2 - 2 x2 + noise, the other columns noise.
inline Regression make_regression(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<double> values(rows * cols);
  std::vector<double> y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) values[r * cols + c] = rng.next_f64() * 4.0 - 2.0;
    const double* row = &values[r * cols];
    // Terms for absent columns are dropped, so a single column works, but row[0] needs at least
    // that one. The noise stays within 0.05 of zero and is drawn after the row's features.
    y[r] = 3.0 * std::sin(row[0]) + (cols > 1 ? row[1] * row[1] : 0.0) - (cols > 2 ? 2.0 * row[2] : 0.0) +
           0.1 * (rng.next_f64() - 0.5);
  }
  return {*core::Dataset::from_row_major(rows, cols, std::move(values)), std::move(y)};
}

// Structural and bitwise equality of two trees.
inline bool same_node(const core::Node& a, const core::Node& b) {
  // Past this check both nodes hold the same alternative, so the std::get calls below cannot
  // throw.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* la = std::get_if<core::Leaf>(&a.value)) {
    const auto& lb = std::get<core::Leaf>(b.value);
    // Bit patterns tell 0.0 from -0.0 and let identical NaNs match, which == would not.
    return std::bit_cast<std::uint64_t>(la->value) == std::bit_cast<std::uint64_t>(lb.value) &&
           la->sample_weight_sum == lb.sample_weight_sum;
  }
  if (const auto* ba = std::get_if<core::Branch>(&a.value)) {
    const auto& bb = std::get<core::Branch>(b.value);
    if (ba->split.value.index() != bb.split.value.index()) return false;
    if (const auto* sa = std::get_if<core::AxisSplit>(&ba->split.value)) {
      const auto& sb = std::get<core::AxisSplit>(bb.split.value);
      if (sa->feature != sb.feature || sa->threshold != sb.threshold || sa->missing_goes_left != sb.missing_goes_left)
        return false;
    }
    return std::bit_cast<std::uint64_t>(ba->gain) == std::bit_cast<std::uint64_t>(bb.gain) &&
           same_node(*ba->left, *bb.left) && same_node(*ba->right, *bb.right);
  }
  return true;
}

}  // namespace venlora::testing
