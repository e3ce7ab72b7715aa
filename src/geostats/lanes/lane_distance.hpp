#pragma once
// Distances between directed origin-destination lanes.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geostats/error.hpp"

namespace venlora::geostats {

// Origin latitude, origin longitude, destination latitude, destination
// longitude; combined as plane coordinates.
using Lane = std::array<double, 4>;

enum class DirectionalLaneMode : std::uint8_t { Forward, Crossed, Minimum };

// "forward"/"endpoint", "crossed"/"reverse", "minimum"/"min" in any ASCII case.
GeostatsResult<DirectionalLaneMode> parse_directional_lane_mode(std::string_view text);

GeostatsResult<double> directional_lane_distance(const Lane& a, const Lane& b, DirectionalLaneMode mode,
                                                 double origin_weight, double destination_weight);

// Entry (i, j) is the distance from lane i to lane j.
GeostatsResult<std::vector<std::vector<double>>> directional_lane_distance_matrix(std::span<const Lane> lanes,
                                                                                 DirectionalLaneMode mode,
                                                                                 double origin_weight,
                                                                                 double destination_weight);

}  // namespace venlora::geostats
