/*
 * Turns optional sample weights into an owned vector with one entry per row, so that callers need
 * not treat absent weights apart.
 */
#include "core/data/sample_weights.hpp"

#include <cmath>

namespace venlora::core {

CoreResult<std::vector<double>> resolve_sample_weights(std::optional<std::span<const double>> weights,
                                                       std::uint64_t n) {
  if (!weights) return std::vector<double>(n, 1.0);
  if (weights->size() != n) return invalid_input("sample_weight length must match y");
  // NaN needs the isfinite test, since it compares false with 0. Zero weights pass, even when all
  // are zero.
  for (double w : *weights)
    if (!std::isfinite(w) || w < 0.0) return invalid_input("sample weights must be finite and non-negative");
  return std::vector<double>(weights->begin(), weights->end());
}

}  // namespace venlora::core
