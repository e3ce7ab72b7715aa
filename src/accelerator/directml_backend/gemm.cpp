/*
 * Describes tensors for DirectML and multiplies matrices by running one GEMM operator per tile,
 * adding the partial products up on the CPU. Rows and the inner dimension are cut into tiles,
 * while the output columns stay whole. The bias joins only after the last tile, and the first tile
 * that fails ends the whole product with its position in the message.
 */
#include "accelerator/directml_backend/gemm.hpp"

#include <fmt/format.h>

namespace venlora::accelerator::directml {

std::uint64_t dml_tensor_bytes(const std::array<std::uint32_t, 4>& sizes,
                               const std::optional<std::array<std::uint32_t, 4>>& strides) {
  if (!strides) {
    std::uint64_t bytes = 4;
    for (auto s : sizes) bytes *= s;
    return bytes;
  }
  // Counts the elements up to the last one addressed: sizes {1, 1, 32, 5} with strides {0, 0, 0,
  // 1} give 1 + 4 = 5 elements, 20 bytes, where the same sizes without strides take 640.
  std::uint64_t span = 1;
  for (std::size_t i = 0; i < 4; ++i)
    if (sizes[i] > 0) span += std::uint64_t{(*strides)[i]} * (sizes[i] - 1);
  return 4 * span;
}

// The descriptions point into this object's own members, so it must stay in place and outlive the
// operator description that refers to it.
DmlTensor::DmlTensor(std::array<std::uint32_t, 4> s, std::optional<std::array<std::uint32_t, 4>> st)
    : sizes(s), strides(st) {
  buffer.data_type = dp::kDmlTensorDataTypeFloat32;
  buffer.flags = 0;
  buffer.dimension_count = 4;
  buffer.sizes = sizes.data();
  buffer.strides = strides ? strides->data() : nullptr;
  buffer.total_tensor_size_in_bytes = dml_tensor_bytes(sizes, strides);
  buffer.guaranteed_base_offset_alignment = 0;
  desc.type = dp::kDmlTensorTypeBuffer;
  desc.desc = &buffer;
}

Result<std::vector<float>, std::string> directml_gemm(std::span<const float> a, std::size_t rows, std::size_t inner,
                                                       std::span<const float> b, std::size_t cols,
                                                       std::span<const float> bias) {
  if (bias.size() != cols) return std::unexpected(std::string("DirectML GEMM bias width must match output columns"));
  VL_ASSERT(cols > 0 && a.size() >= rows * inner && b.size() >= inner * cols, "GEMM operands are smaller than their shapes");
  std::vector<float> result(rows * cols, 0.0f);
  // With 40 rows and an inner width of 70, rows split into 32 and 8 and the inner width into 32,
  // 32 and 6, which makes six runs. An inner width of 0 makes none and leaves just the bias.
  for (std::size_t r0 = 0; r0 < rows; r0 += kGemmTile) {
    const std::size_t m = std::min(kGemmTile, rows - r0);
    for (std::size_t k0 = 0; k0 < inner; k0 += kGemmTile) {
      const std::size_t w = std::min(kGemmTile, inner - k0);
      std::vector<float> a_tile;
      a_tile.reserve(m * w);
      for (std::size_t i = r0; i < r0 + m; ++i)
        a_tile.insert(a_tile.end(), a.begin() + static_cast<std::ptrdiff_t>(i * inner + k0),
                      a.begin() + static_cast<std::ptrdiff_t>(i * inner + k0 + w));
      // Rows k0 to k0 + w of b lie together in memory, so one copy takes them; a's tile needs a
      // piece from each row.
      std::vector<float> b_tile(b.begin() + static_cast<std::ptrdiff_t>(k0 * cols),
                                b.begin() + static_cast<std::ptrdiff_t>((k0 + w) * cols));
      std::vector<float> c_zeros(cols, 0.0f);
      const auto u = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
      const DmlTensor at({1, 1, u(m), u(w)}, std::nullopt);
      const DmlTensor bt({1, 1, u(w), u(cols)}, std::nullopt);
      // The zero row stride repeats one row of cols zeros for all m rows.
      const DmlTensor ct({1, 1, u(m), u(cols)}, std::array<std::uint32_t, 4>{0, 0, 0, 1});
      const DmlTensor ot({1, 1, u(m), u(cols)}, std::nullopt);
      dp::GemmOperatorDesc gemm{&at.desc, &bt.desc, &ct.desc, &ot.desc, dp::kDmlMatrixTransformNone,
                                dp::kDmlMatrixTransformNone, 1.0f, 1.0f, nullptr};
      const dp::OperatorDesc desc{dp::kDmlOperatorGemm, &gemm};
      const std::vector<float> operands[] = {std::move(a_tile), std::move(b_tile), std::move(c_zeros)};
      auto tile = run_directml_operator(desc, operands, m * cols);
      if (!tile)
        return std::unexpected(fmt::format("DirectML GEMM tile rows={}, cols={}, outputs={}, row_start={}, col_start={} failed: {}",
                                           m, w, cols, r0, k0, fmt::format("DirectML {} failed: {}", "GEMM", tile.error().text())));
      // Each inner tile holds only part of every dot product, hence the addition instead of an
      // assignment.
      for (std::size_t j = 0; j < m; ++j)
        for (std::size_t q = 0; q < cols; ++q) result[(r0 + j) * cols + q] += (*tile)[j * cols + q];
    }
  }
  // Added once here, since a bias inside the tiles would be counted once for each inner tile.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t q = 0; q < cols; ++q) result[r * cols + q] += bias[q];
  return result;
}

}  // namespace venlora::accelerator::directml
