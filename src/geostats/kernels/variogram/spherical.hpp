#pragma once
#include <array>
#include <string_view>

namespace venlora::geostats {

struct SphericalVariogram {
  static constexpr std::string_view kName = "spherical";
  static constexpr std::string_view kDisplayName = "Spherical";
  static constexpr std::array<std::string_view, 2> kAliases{"sphere", "spherical"};
  // Reaches the sill exactly at the range and stays there.
  static double shape(double h) { return h < 1.0 ? 1.5 * h - 0.5 * (h * h * h) : 1.0; }
};

}  // namespace venlora::geostats
