#pragma once
// Unweighted interval and quantile scores on position-matched arrays.
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace venlora::prob::unweighted {

// Both arrays finite, equally long and not empty; the names go into messages.
Status<core::CoreError> validate_paired_values(std::span<const double> a, std::span<const double> b,
                                               std::string_view a_name, std::string_view b_name);

core::CoreResult<double> pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                      double quantile);
core::CoreResult<double> interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                           std::span<const double> upper);
core::CoreResult<double> mean_interval_width(std::span<const double> lower, std::span<const double> upper);

}  // namespace venlora::prob::unweighted
