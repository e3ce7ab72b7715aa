/*
 * Checks coordinate values and feature lengths, handing back a good value unchanged and otherwise
 * an error that names the field or feature.
 */
#include "geo_core/cells/coordinate_checks.hpp"

#include <cmath>
#include <string>

namespace venlora::geo_core::cells {

CoreResult<double> check_finite_coordinate(double value, std::string_view field) {
  // Rejects NaN and both infinities; latitude and longitude ranges are not tested.
  if (!std::isfinite(value)) return invalid_input(std::string(field) + " must be a finite coordinate");
  return value;
}

CoreResult<void> check_feature_row_count(std::string_view name, std::uint64_t actual, std::uint64_t expected) {
  if (actual != expected)
    return invalid_input("coordinate feature '" + std::string(name) + "' has " + std::to_string(actual) +
                         " rows, expected " + std::to_string(expected));
  return {};
}

}  // namespace venlora::geo_core::cells
