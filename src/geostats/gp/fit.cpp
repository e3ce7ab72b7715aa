/*
 * Builds a nearest-neighbour model in two stages: create settles the backend and the
 * configuration, then either fit validates its input, prepares the new state in locals and moves
 * it into the model as the last step. The two fits leave opposite marks: one fills
 * transformed_coordinates and perhaps the tree, the other stores the distance matrix and drops
 * both. Prediction reads those marks to accept or refuse a query, so a refit may switch the mode.
 */
#include <algorithm>
#include <cmath>

#include "geostats/gp/nngp.hpp"
#include "support/cancel.hpp"

namespace venlora::geostats {

namespace {

constexpr std::string_view kTrainingLabel = "training distance matrix";

std::unexpected<GeostatsError> matrix_error(std::string_view text) {
  return invalid_input(std::string(kTrainingLabel) + std::string(text));
}

// Needs at least one value, since an empty span would divide 0 by 0 and give NaN; both fits refuse
// zero rows before calling it.
double mean_of(std::span<const double> y) {
  double s = 0.0;
  for (double v : y) s += v;
  return s / static_cast<double>(y.size());
}

}  // namespace

GeostatsResult<NearestNeighborGp> NearestNeighborGp::create(const NearestNeighborGpConfig& config,
                                                            std::string_view backend_name) {
  auto selection =
      accelerator::select_backend_for_operation(backend_name, accelerator::AcceleratorOperation::PairwiseDistance);
  if (!selection) return invalid_input(selection.error().display());
  NearestNeighborGp model;
  model.config = VL_TRY(validate_gp_config(config));
  model.backend = std::move(*selection);
  return model;
}

GeostatsStatus NearestNeighborGp::fit(std::span<const Point> coords, std::span<const double> y) {
  const std::size_t n = coords.size();
  if (n != y.size()) return invalid_input("coords and y must have the same row count");
  if (n == 0) return invalid_input("at least one observation is required");
  // Must precede the duplicate check, which sorts coordinates or turns them into integer cells and
  // needs finite values for either.
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(coords[i].x) || !std::isfinite(coords[i].y) || !std::isfinite(y[i]))
      return invalid_input("non-finite coordinate or target at row " + std::to_string(i));
  VL_CHECK(check_duplicate_coordinates(*this, coords));

  // Built aside and committed whole.
  std::vector<Point> stored(coords.begin(), coords.end());
  std::vector<Point> transformed(n);
  const auto transform = AnisotropicTransform::of(config);
  for (std::size_t i = 0; i < n; ++i) transformed[i] = transform.apply(stored[i]);
  std::optional<KdTree> new_tree;
  // The comparison is strict: with a threshold of 100, 100 points get no tree and 101 do.
  if (n > config.brute_force_threshold) new_tree = build_kd_tree(transformed);
  if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);  // the tree may be incomplete
  std::vector<double> new_targets(y.begin(), y.end());
  const double new_mean = mean_of(new_targets);

  coordinates = std::move(stored);
  transformed_coordinates = std::move(transformed);
  targets = std::move(new_targets);
  tree = std::move(new_tree);
  // Without this reset, predict would still refuse coordinate queries after an earlier
  // distance-matrix fit.
  training_distances.reset();
  target_mean = new_mean;
  fitted = true;
  return {};
}

GeostatsStatus NearestNeighborGp::fit_from_distance_matrix(const std::vector<std::vector<double>>& distances,
                                                           std::span<const double> y) {
  const std::size_t n = y.size();
  bool square = distances.size() == n;
  for (const auto& row : distances) square = square && row.size() == n;
  if (!square) return matrix_error(" must be square with one row per target");
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      // For k > j the mirrored entry has not been checked yet: a NaN there passes the symmetry
      // test and is refused when its own row is reached. The margin is 1e-10 for d = 0.5 and 1e-7
      // for d = 1000.
      const double d = distances[j][k];
      if (!std::isfinite(d) || d < 0.0) return matrix_error(" must contain finite non-negative distances");
      // An undefined difference never counts as asymmetry. The rounding of a
      // distance grows with it, so beyond 1 the margin is relative.
      if (std::fabs(d - distances[k][j]) > 1e-10 * std::max(d, 1.0)) return matrix_error(" must be symmetric");
    }
    if (std::fabs(distances[j][j]) > 1e-10) return matrix_error(" diagonal must be zero");
  }
  // An empty matrix with no targets passes the shape test and both loops, so it is refused here,
  // before the mean is taken.
  if (n == 0) return invalid_input("at least one observation is required");
  for (double v : y)
    if (!std::isfinite(v)) return invalid_input("training targets must be finite");

  std::vector<Point> placeholders(n);
  std::vector<double> new_targets(y.begin(), y.end());
  std::vector<std::vector<double>> rows = distances;
  const double new_mean = mean_of(new_targets);

  coordinates = std::move(placeholders);
  transformed_coordinates.clear();
  targets = std::move(new_targets);
  tree.reset();
  training_distances = std::move(rows);
  target_mean = new_mean;
  fitted = true;
  return {};
}

}  // namespace venlora::geostats
