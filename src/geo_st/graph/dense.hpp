#pragma once
// The dense layer of the graph models outside the activation tape: rows of
// f64 times an input-major (in x out) weight matrix plus biases, on the CPU
// in f64, or in f32 on the selected device from 16,384 multiply-adds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

// out[j] = biases[j] + sum over k < min(in_width, row length) of
// row[k] * weights[k * out_width + j], added in increasing k. Without a
// backend, or with "cpu" selected, every call stays on the CPU.
GeoStResult<Rows> apply_dense_layer(const Rows& rows, std::span<const double> weights,
                                    std::span<const double> biases, std::uint64_t in_width, std::uint64_t out_width,
                                    const ComputeBackendSelection* backend);

// The layer whose weights, then biases, start at `offset` of a flat
// parameter vector laid out for it.
GeoStResult<Rows> apply_parameter_dense_layer(std::span<const double> parameters, std::uint64_t offset,
                                              const Rows& rows, std::uint64_t in_width, std::uint64_t out_width,
                                              const ComputeBackendSelection* backend);

// Whether a dense layer of this size goes to the device.
bool dense_layer_accelerated(std::uint64_t rows, std::uint64_t in_width, std::uint64_t out_width,
                             const ComputeBackendSelection* backend);

}  // namespace venlora::geo_st
