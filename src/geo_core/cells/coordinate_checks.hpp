#pragma once
// The checks that coordinate feature inputs share with the core's datasets.
#include <cstdint>
#include <string_view>

#include "geo_core/cells/error.hpp"

namespace venlora::geo_core::cells {

// The value when finite, else "<field> must be a finite coordinate".
CoreResult<double> check_finite_coordinate(double value, std::string_view field);

// "coordinate feature '<name>' has <actual> rows, expected <expected>".
CoreResult<void> check_feature_row_count(std::string_view name, std::uint64_t actual, std::uint64_t expected);

}  // namespace venlora::geo_core::cells
