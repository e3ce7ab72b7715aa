/*
 * Narrows 64-bit rows and weight matrices into freshly allocated 32-bit vectors; both row packers
 * share one truncating helper, and the source is left untouched.
 */
#include "neural/nn/packing.hpp"

#include <algorithm>

namespace venlora::neural::nn {

// Cuts but never pads: a row of 3 with width 5 stays 3 long, so packed rows may differ in length.
std::vector<float> truncate_row_f32(std::span<const double> row, std::size_t width) {
  const std::size_t n = std::min(row.size(), width);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(row[i]);
  return out;
}

std::vector<std::vector<float>> pack_rows_f32(const std::vector<std::vector<double>>& rows, std::size_t width) {
  std::vector<std::vector<float>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(truncate_row_f32(row, width));
  return out;
}

std::vector<std::vector<float>> pack_rows_f32(MatrixView<const double> rows, std::size_t width) {
  std::vector<std::vector<float>> out;
  out.reserve(rows.rows);
  for (std::size_t r = 0; r < rows.rows; ++r) out.push_back(truncate_row_f32(rows.row(r), width));
  return out;
}

// With 2 outputs and 3 inputs, weights(1, 2) moves from row-major position 5 to 2 * 2 + 1 = 5,
// while weights(1, 0) moves from 3 to 1.
std::vector<float> transpose_input_major_f32(MatrixView<const double> weights) {
  std::vector<float> out(weights.rows * weights.cols);
  for (std::size_t i = 0; i < weights.cols; ++i)
    for (std::size_t o = 0; o < weights.rows; ++o) out[i * weights.rows + o] = static_cast<float>(weights(o, i));
  return out;
}

std::vector<float> to_f32(std::span<const double> values) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

}  // namespace venlora::neural::nn
