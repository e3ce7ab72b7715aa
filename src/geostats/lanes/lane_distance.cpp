/*
 * Measures how far apart two lanes are as a weighted sum of their endpoint distances, pairing the
 * endpoints straight, crossed, or whichever is smaller. The public functions check coordinates and
 * weights and then call lane_distance, which assumes checked input. The matrix function checks
 * everything once up front, so its inner loop has no error path.
 */
#include "geostats/lanes/lane_distance.hpp"

#include <cmath>
#include <new>
#include <string>

#include "geostats/common/accelerated_rows.hpp"

namespace venlora::geostats {

namespace {

constexpr std::string_view kInvalidLanes =
    "lane coordinates and endpoint weights must be finite, with non-negative weights";

bool lane_finite(const Lane& lane) {
  for (double v : lane)
    if (!std::isfinite(v)) return false;
  return true;
}

bool weight_valid(double w) { return std::isfinite(w) && w >= 0.0; }

// Straight-line distance in the units of the coordinates, not a length on the ground. Finite
// inputs can still overflow to infinity, and a weight of 0 then turns the product into NaN.
double endpoint_distance(double lat_a, double lng_a, double lat_b, double lng_b) {
  return std::hypot(lat_a - lat_b, lng_a - lng_b);
}

// The distance of two checked lanes.
double lane_distance(const Lane& a, const Lane& b, DirectionalLaneMode mode, double wo, double wd) {
  // For a = (0, 0, 3, 4) and b = (3, 4, 0, 0) with both weights 1, forward is 5 + 5 = 10 while
  // crossed is 0, so the minimum is 0.
  const double forward =
      wo * endpoint_distance(a[0], a[1], b[0], b[1]) + wd * endpoint_distance(a[2], a[3], b[2], b[3]);
  if (mode == DirectionalLaneMode::Forward) return forward;
  // The weights stay with the endpoints of a, so with unequal weights swapping a and b can change
  // the crossed result.
  const double crossed =
      wo * endpoint_distance(a[0], a[1], b[2], b[3]) + wd * endpoint_distance(a[2], a[3], b[0], b[1]);
  if (mode == DirectionalLaneMode::Crossed) return crossed;
  // The smaller of the two; a NaN side gives way to the other.
  return std::fmin(forward, crossed);
}

}  // namespace

// Folds ASCII letters only, independent of the locale. Nothing is trimmed, so a name with a space
// around it is refused.
GeostatsResult<DirectionalLaneMode> parse_directional_lane_mode(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "forward" || folded == "endpoint") return DirectionalLaneMode::Forward;
  if (folded == "crossed" || folded == "reverse") return DirectionalLaneMode::Crossed;
  if (folded == "minimum" || folded == "min") return DirectionalLaneMode::Minimum;
  return invalid_input("directional lane distance mode must be forward, crossed, or minimum");
}

GeostatsResult<double> directional_lane_distance(const Lane& a, const Lane& b, DirectionalLaneMode mode,
                                                 double origin_weight, double destination_weight) {
  if (!lane_finite(a) || !lane_finite(b) || !weight_valid(origin_weight) || !weight_valid(destination_weight))
    return invalid_input(std::string(kInvalidLanes));
  return lane_distance(a, b, mode, origin_weight, destination_weight);
}

GeostatsResult<std::vector<std::vector<double>>> directional_lane_distance_matrix(std::span<const Lane> lanes,
                                                                                 DirectionalLaneMode mode,
                                                                                 double origin_weight,
                                                                                 double destination_weight) {
  using Matrix = std::vector<std::vector<double>>;
  // Returns before the weights are checked, so no lanes give an empty matrix whatever the weights.
  if (lanes.empty()) return Matrix{};
  // Row 0 meets every lane and both weights, so checking everything first
  // reports exactly what the pairwise checks would.
  if (!weight_valid(origin_weight) || !weight_valid(destination_weight))
    return invalid_input(std::string(kInvalidLanes));
  for (const Lane& lane : lanes)
    if (!lane_finite(lane)) return invalid_input(std::string(kInvalidLanes));
  const std::size_t n = lanes.size();
  // Refuses by size before allocating; the catch below covers an allocation that fails all the
  // same.
  VL_CHECK(check_matrix_allocation(n, n, sizeof(double), "directional lane distance matrix"));
  try {
    Matrix out(n, std::vector<double>(n));
    // Fills both triangles and the diagonal, because crossed distances need not be symmetric and a
    // lane crossed with itself gives its own length times the sum of the weights, not 0.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        out[i][j] = lane_distance(lanes[i], lanes[j], mode, origin_weight, destination_weight);
    return out;
  } catch (const std::bad_alloc&) {
    return invalid_input("directional lane distance matrix of " + std::to_string(n) + " by " + std::to_string(n) +
                         " entries cannot be allocated");
  }
}

}  // namespace venlora::geostats
