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

}  // namespace venlora::core
