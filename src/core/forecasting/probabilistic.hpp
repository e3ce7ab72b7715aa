#pragma once
// Unweighted interval and quantile scores on position-matched arrays.
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace venlora::core::forecasting {

// Both arrays finite, equally long and not empty; the names go into messages.
Status<CoreError> validate_paired_values(std::span<const double> a, std::span<const double> b, std::string_view a_name,
                                         std::string_view b_name);

CoreResult<double> pinball_loss(std::span<const double> actual, std::span<const double> prediction, double quantile);
CoreResult<double> interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                     std::span<const double> upper);
CoreResult<double> mean_interval_width(std::span<const double> lower, std::span<const double> upper);

// At least one level, each in (0, 1), strictly increasing.
Status<CoreError> validate_quantile_levels(std::span<const double> levels);

// The values made non-decreasing by a running maximum.
CoreResult<std::vector<double>> validate_quantile_values(std::span<const double> values);

}  // namespace venlora::core::forecasting
