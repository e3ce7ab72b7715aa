#pragma once
// The classical empirical semivariogram of scattered planar observations,
// with geometric anisotropy and equal-width lag classes from zero.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geostats/error.hpp"
#include "geostats/model/config.hpp"
#include "geostats/variogram/bin.hpp"

namespace venlora::geostats {

// The non-empty lag classes in ascending order. An absent max_distance means
// the largest pair distance; an absent backend name means "cpu".
GeostatsResult<std::vector<VariogramBin>> empirical_semivariogram(std::span<const Point> coordinates,
                                                                  std::span<const double> values,
                                                                  std::uint64_t bin_count,
                                                                  std::optional<double> max_distance,
                                                                  double anisotropy_angle_degrees,
                                                                  double anisotropy_scaling,
                                                                  std::optional<std::string_view> backend);

}  // namespace venlora::geostats
