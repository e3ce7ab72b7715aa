#include "geostats/neighbors/deterministic.hpp"

#include <cmath>
#include <cstdlib>

#include "accelerator/routing/backend.hpp"
#include "geostats/common/accelerated_rows.hpp"
#include "geostats/neighbors/search.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats {

namespace {

// Below this many reference points a scan is as fast as building a tree.
constexpr std::size_t kTreeMinimumPoints = 64;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

GeostatsResult<std::vector<std::vector<std::uint64_t>>> deterministic_neighbors(
    std::span<const Point> coordinates, std::span<const Point> targets, std::uint64_t k,
    std::optional<std::string_view> backend) {
  using Indices = std::vector<std::uint64_t>;
  using Lists = std::vector<Indices>;
  for (const Point& p : coordinates)
    if (!finite(p)) return invalid_input("neighbor coordinates and targets must be finite");
  for (const Point& p : targets)
    if (!finite(p)) return invalid_input("neighbor coordinates and targets must be finite");
  if (targets.empty()) return Lists{};
  if (coordinates.empty() || k == 0) return Lists(targets.size());

  auto selection = accelerator::select_backend_for_operation(backend.value_or("cpu"),
                                                             accelerator::AcceleratorOperation::PairwiseDistance);
  if (!selection) return invalid_input(selection.error().display());

  // Offsets beyond single precision's range, or whose squares leave it, go
  // scaled by a power of two: only the order of distances is read.
  const Point centre = mean_point(coordinates);
  const int key_exponent = key_squares_exponent(coordinates);
  const int exponent = centred_squares_exponent(targets, coordinates, centre);
  if (std::abs(exponent) <= kDoubleSquaresExponent &&
      takes_accelerated_path(*selection, saturating_product(coordinates.size(), targets.size()))) {
    const auto left = centred_f32_rows(targets, centre, exponent);
    const auto right = centred_f32_rows(coordinates, centre, exponent);
    const auto matrix = VL_TRY(accelerated_squared_distances(*selection, left, right));
    // Single precision cannot tell near ties apart: those are ranked in double.
    const auto norms = centred_squared_norms(coordinates, centre, exponent);
    return parallel::try_map<Indices>(targets.size(), [&](std::size_t i) -> GeostatsResult<Indices> {
      return nearest_indices_refined(matrix[i], coordinates, targets[i], centre, norms, k, exponent, key_exponent);
    });
  }

  // The tree ranks by the same keys as the scan, so the lists are the scan's.
  std::optional<KdTree> tree;
  if (coordinates.size() >= kTreeMinimumPoints) tree = build_kd_tree(coordinates);
  if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);  // the tree may be incomplete
  return parallel::try_map<Indices>(targets.size(), [&](std::size_t i) -> GeostatsResult<Indices> {
    if (tree) return kd_tree_nearest(*tree, coordinates, targets[i], k, key_exponent);
    return nearest_indices_brute_force(coordinates, targets[i], k, key_exponent);
  });
}

}  // namespace venlora::geostats
