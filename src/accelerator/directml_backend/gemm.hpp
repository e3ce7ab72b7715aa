#pragma once
// DirectML tensor descriptions, the 32 x 32 tiled GEMM and the four
// operation kernels a "directml" selection runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "accelerator/directml_backend/context.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::accelerator::directml {

// Owns one tensor description and the arrays it points to.
struct DmlTensor {
  std::array<std::uint32_t, 4> sizes{};
  std::optional<std::array<std::uint32_t, 4>> strides;
  dp::BufferTensorDesc buffer;
  dp::TensorDesc desc;

  DmlTensor(const DmlTensor&) = delete;
  DmlTensor& operator=(const DmlTensor&) = delete;
  DmlTensor(std::array<std::uint32_t, 4> s, std::optional<std::array<std::uint32_t, 4>> st);
};

// Without strides 4 x the product of the sizes; with strides
// 4 x (1 + sum of stride x (size - 1)), a size of 0 adding nothing.
std::uint64_t dml_tensor_bytes(const std::array<std::uint32_t, 4>& sizes,
                               const std::optional<std::array<std::uint32_t, 4>>& strides);

inline constexpr std::size_t kGemmTile = 32;

// a (rows x inner) times b (inner x cols) plus bias, tile by tile.
Result<std::vector<float>, std::string> directml_gemm(std::span<const float> a, std::size_t rows, std::size_t inner,
                                                       std::span<const float> b, std::size_t cols,
                                                       std::span<const float> bias);

AccelResult<DispatchReport> directml_dispatch_probe(BackendSelection selection, std::uint64_t len,
                                                    double expected_checksum);
AccelResult<std::vector<std::vector<float>>> directml_dense_layer(const std::vector<std::vector<float>>& rows,
                                                                  std::span<const float> weights,
                                                                  std::span<const float> biases);
AccelResult<std::vector<double>> directml_affine_scores(const std::vector<std::vector<double>>& rows,
                                                        std::span<const double> means, std::span<const double> weights,
                                                        std::span<const double> intercepts);
AccelResult<std::vector<double>> directml_pair_sigmoid_scores(
    const std::vector<std::vector<float>>& embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);

}  // namespace venlora::accelerator::directml
