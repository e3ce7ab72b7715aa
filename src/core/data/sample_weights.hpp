#pragma once
// The per-row sample weights of a fit.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

// Absent weights become n ones; given ones must number n and be finite and
// non-negative.
CoreResult<std::vector<double>> resolve_sample_weights(std::optional<std::span<const double>> weights,
                                                       std::uint64_t n);

// The boosted fits also refuse weights that sum to zero (a model of zeros)
// or overflow (a model of NaN): "sample weights must have a positive finite sum".
CoreResult<void> check_sample_weight_sum(std::span<const double> weights);

}  // namespace venlora::core
