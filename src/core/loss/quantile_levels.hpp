#pragma once
// The checks of quantile levels and of per-level predictions that the quantile
// models and the probabilistic scores share.
#include <span>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

// At least one level, each in (0, 1), strictly increasing.
Status<CoreError> validate_quantile_levels(std::span<const double> levels);

// The values made non-decreasing by a running maximum.
CoreResult<std::vector<double>> validate_quantile_values(std::span<const double> values);

}  // namespace venlora::core
