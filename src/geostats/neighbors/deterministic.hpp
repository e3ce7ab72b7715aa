#pragma once
// k nearest reference points of every target, ties by the smaller position.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geostats/error.hpp"
#include "geostats/model/config.hpp"

namespace venlora::geostats {

// One list per target, each of min(k, n) positions into coordinates, nearest
// first. An absent backend name means "cpu".
GeostatsResult<std::vector<std::vector<std::uint64_t>>> deterministic_neighbors(
    std::span<const Point> coordinates, std::span<const Point> targets, std::uint64_t k,
    std::optional<std::string_view> backend);

}  // namespace venlora::geostats
