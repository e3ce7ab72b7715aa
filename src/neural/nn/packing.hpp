#pragma once
// 64-bit network values into the 32-bit buffers of the accelerated
// operations, each allocated once at its final length; every value rounds to
// the nearest 32-bit float.
#include <cstddef>
#include <span>
#include <vector>

#include "neural/nn/matrix.hpp"

namespace venlora::neural::nn {

// The first min(row length, width) values.
std::vector<float> truncate_row_f32(std::span<const double> row, std::size_t width);
std::vector<std::vector<float>> pack_rows_f32(const std::vector<std::vector<double>>& rows, std::size_t width);
std::vector<std::vector<float>> pack_rows_f32(MatrixView<const double> rows, std::size_t width);

// A row-major (outputs x inputs) weight matrix in the input-major layout of
// the dense layer: position i x outputs + o holds weights(o, i).
std::vector<float> transpose_input_major_f32(MatrixView<const double> weights);

std::vector<float> to_f32(std::span<const double> values);

}  // namespace venlora::neural::nn
