/*
 * Applies a dense layer to rows of doubles, either on the selected device in single precision or
 * in a plain CPU loop. dense_layer_accelerated makes that choice from the size of the work, and
 * apply_parameter_dense_layer only cuts the weights and biases out of a flat vector before handing
 * over. Device errors come back as an invalid backend; the CPU path has no error of its own.
 */
#include "geo_st/graph/dense.hpp"

#include <algorithm>

#include "accelerator/cpu/operations.hpp"
#include "support/linalg/row_conversions.hpp"
#include "support/memory.hpp"

namespace venlora::geo_st {

bool dense_layer_accelerated(std::uint64_t rows, std::uint64_t in_width, std::uint64_t out_width,
                             const ComputeBackendSelection* backend) {
  // The null test guards the dereference. Saturating products make an overflow count as large work
  // instead of wrapping to a small number; 4 rows of 64 x 64 reach the 16,384 limit exactly.
  return backend != nullptr &&
         takes_device_path(*backend, memory::saturating_mul(memory::saturating_mul(rows, in_width), out_width));
}

GeoStResult<Rows> apply_dense_layer(const Rows& rows, std::span<const double> weights,
                                    std::span<const double> biases, std::uint64_t in_width, std::uint64_t out_width,
                                    const ComputeBackendSelection* backend) {
  // Dividing avoids an overflowing in_width * out_width, and the max avoids dividing by zero. For
  // 3 inputs and 2 outputs, 6 weights give 3 and pass, 5 give 2 and fail.
  VL_ASSERT(biases.size() >= out_width && weights.size() / std::max<std::uint64_t>(out_width, 1) >= in_width,
            "dense layer parameters shorter than its widths");
  if (dense_layer_accelerated(rows.size(), in_width, out_width, backend)) {
    std::vector<std::vector<float>> narrow(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) narrow[i].assign(rows[i].begin(), rows[i].end());
    // The spans may be longer than the layer, so the copies are cut to its exact size.
    const std::vector<float> w(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(in_width * out_width));
    const std::vector<float> b(biases.begin(), biases.begin() + static_cast<std::ptrdiff_t>(out_width));
    auto out = VL_TRY(from_accelerator(accelerator::run_dense_layer(*backend, narrow, w, b)));
    return linalg::widen_f32_rows(out);
  }
  Rows out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const std::size_t k_end = std::min<std::size_t>(in_width, row.size());
    // Each output starts from its bias. Weights 1, 2, 3, 4 with biases 0.5, 0 turn the row 1, 2
    // into 0.5 + 1 + 6 = 7.5 and 0 + 2 + 8 = 10.
    std::vector<double> y(biases.begin(), biases.begin() + static_cast<std::ptrdiff_t>(out_width));
    for (std::size_t k = 0; k < k_end; ++k) {
      const double x = row[k];
      const double* w = weights.data() + k * out_width;
      for (std::size_t j = 0; j < out_width; ++j) y[j] = x * w[j] + y[j];
    }
    out[i] = std::move(y);
  }
  return out;
}

GeoStResult<Rows> apply_parameter_dense_layer(std::span<const double> parameters, std::uint64_t offset,
                                              const Rows& rows, std::uint64_t in_width, std::uint64_t out_width,
                                              const ComputeBackendSelection* backend) {
  std::uint64_t w_len = 0, end = 0;
  // w_len is computed inside this condition and used below, so the condition must be evaluated in
  // every build. At offset 10 a 3 x 2 layer takes weights 10 to 15 and biases 16 and 17, so 18
  // parameters are needed.
  VL_ASSERT(!__builtin_mul_overflow(in_width, out_width, &w_len) &&
                !__builtin_add_overflow(offset, w_len, &end) && !__builtin_add_overflow(end, out_width, &end) &&
                end <= parameters.size(),
            "dense layer range beyond the parameter vector");
  return apply_dense_layer(rows, parameters.subspan(offset, w_len), parameters.subspan(offset + w_len, out_width),
                           in_width, out_width, backend);
}

}  // namespace venlora::geo_st
