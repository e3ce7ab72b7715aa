/*
 * Predicts a mean and a variance per query by solving a small covariance system over its nearest
 * training points. Coordinate queries are transformed first and find their neighbours through the
 * tree, a brute-force scan or a device matrix, while distance rows are ranked directly. Either
 * mode then fills the cross-covariances k and the lower triangle of the neighbour covariance, and
 * finish_local_gp does the shared arithmetic and numeric checks. The fitted model is read and not
 * changed, so the parallel loops share it without a lock.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "geostats/common/accelerated_rows.hpp"
#include "geostats/gp/cholesky.hpp"
#include "geostats/gp/nngp.hpp"
#include "support/number_text.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats {

namespace {

std::unexpected<GeostatsError> negative_error(std::string_view label, double value, double tolerance) {
  return linear_solve_failure(std::string(label) + " is materially negative (" + text::plain_decimal(value) +
                              ", tolerance " + text::plain_decimal(tolerance) + ")");
}

// Steps shared by both modes once the cross-covariances k and the
// lower triangle of the neighbour covariance matrix are known.
GeostatsResult<GpPrediction> finish_local_gp(const NearestNeighborGp& model, std::vector<std::uint64_t> neighbors,
                                             const std::vector<double>& k, std::vector<double> cov) {
  const std::size_t m = neighbors.size();
  // The weights w solve cov * w = k. With one neighbour, cov = 1.1 and k = 0.5, w is about 0.4545;
  // a target of 12 against a training mean of 10 then gives a mean of about 10.909. With no
  // neighbours the solution is empty and the training mean is returned.
  const auto w = VL_TRY(solve_spd_with_jitter(std::move(cov), m, k, model.config.sill));
  double weighted = 0.0;
  for (std::size_t a = 0; a < m; ++a) weighted += w[a] * (model.targets[neighbors[a]] - model.target_mean);
  const double mean = model.target_mean + weighted;
  bool finite = std::isfinite(mean);
  for (double v : w) finite = finite && std::isfinite(v);
  if (!finite) return linear_solve_failure("GP prediction produced non-finite weights or mean");

  // The variance the neighbours explain, k^T cov^-1 k, reusing the weights instead of solving
  // again. In the one-neighbour case it is 0.5 * 0.4545, about 0.227, which leaves 0.873 of a
  // prior of 1.1.
  double red = 0.0;
  for (std::size_t a = 0; a < m; ++a) red += k[a] * w[a];
  if (!std::isfinite(red)) return linear_solve_failure("GP variance reduction is not finite");
  const double prior = model.config.sill + model.config.nugget;
  // Separates rounding from a failed solve: for a prior of 1.1, a reduction down to -1.1e-10 is
  // taken as 0 and anything lower is an error. DBL_MIN keeps the tolerance above zero when the
  // prior is 0.
  const double tol1 = std::max(std::fabs(prior), DBL_MIN) * 1e-10;
  if (red < -tol1) return negative_error("GP variance reduction", red, tol1);
  const double kept = std::max(red, 0.0);
  const double v = prior - kept;
  if (!std::isfinite(v)) return linear_solve_failure("GP prediction variance is not finite");
  // Scales with the larger operand of the subtraction, whose rounding grows with it. A negative
  // variance within this tolerance is reported as 0.
  const double tol2 = std::max({prior, kept, DBL_MIN}) * 1e-10;
  if (v < -tol2) return negative_error("GP prediction variance", v, tol2);
  return GpPrediction{std::move(neighbors), mean, v > 0.0 ? v : 0.0};
}

// The local model from transformed coordinates; the query already transformed.
GeostatsResult<GpPrediction> local_gp_transformed(const NearestNeighborGp& model, Point query,
                                                  std::vector<std::uint64_t> neighbors) {
  const auto& config = model.config;
  const auto& tc = model.transformed_coordinates;
  const std::size_t m = neighbors.size();
  std::vector<double> k(m), cov(m * m, 0.0);
  // The nugget goes on the diagonal and not into k, so with a positive nugget a query placed on a
  // training site need not reproduce that site's target.
  const double diagonal = covariance_at_distance(config, 0.0) + config.nugget;
  for (std::size_t a = 0; a < m; ++a) {
    const Point pa = tc[neighbors[a]];
    k[a] = covariance_at_distance(config, transformed_distance(query, pa));
    // Only the lower triangle is read by the factorisation.
    for (std::size_t b = 0; b < a; ++b)
      cov[a * m + b] = covariance_at_distance(config, transformed_distance(pa, tc[neighbors[b]]));
    cov[a * m + a] = diagonal;
  }
  return finish_local_gp(model, std::move(neighbors), k, std::move(cov));
}

// Empty where the offsets' squares leave double's own range: the scan then
// ranks them as on the CPU.
GeostatsResult<std::optional<std::vector<GpPrediction>>> predict_accelerated(const NearestNeighborGp& model,
                                                                             std::span<const Point> queries) {
  // The device matrix covers all queries at once, so they are checked before any of it is built,
  // with the same message as in the per-query scan.
  for (const Point& q : queries)
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return invalid_input("prediction coordinates must be finite");
  const auto& tc = model.transformed_coordinates;
  const Point centre = mean_point(tc);
  const auto transform = AnisotropicTransform::of(model.config);
  // Offsets beyond single precision's range, or whose squares leave it, go
  // scaled by a power of two: only the order of distances is read.
  std::vector<Point> transformed(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) transformed[i] = transform.apply(queries[i]);
  const int exponent = centred_squares_exponent(transformed, tc, centre);
  if (std::abs(exponent) > kDoubleSquaresExponent) return std::nullopt;
  const auto left = anisotropic_f32_rows(queries, model.config, centre, exponent);
  const auto right = centred_f32_rows(tc, centre, exponent);
  const auto matrix = VL_TRY(accelerated_squared_distances(model.backend, left, right));
  // Asking for 10 neighbours among 4 training points gives 4.
  const std::uint64_t k = std::min<std::uint64_t>(model.config.n_neighbors, tc.size());
  // Near ties the single-precision matrix cannot order are ranked in double,
  // so the neighbours and their order are the scan's.
  const auto norms = centred_squared_norms(tc, centre, exponent);
  const int key_exponent = key_squares_exponent(tc);
  return VL_TRY(parallel::try_map<GpPrediction>(queries.size(), [&](std::size_t i) {
    const Point t = transformed[i];
    // The device's distances serve to pick neighbours; the covariances are computed again from tc
    // by the function the scan uses.
    return local_gp_transformed(
        model, t, nearest_indices_refined(matrix[i], tc, t, centre, norms, k, exponent, key_exponent));
  }));
}

}  // namespace

// Takes a raw query, as the transform is applied here: one already transformed would be
// transformed twice. The model must come from a coordinate fit, since the neighbour indices
// address transformed_coordinates.
GeostatsResult<GpPrediction> predict_local_gp(const NearestNeighborGp& model, Point query,
                                              std::vector<std::uint64_t> neighbors) {
  return local_gp_transformed(model, AnisotropicTransform::of(model.config).apply(query), std::move(neighbors));
}

// Requires a distance-matrix fit, because the stored matrix is dereferenced without a test, and a
// row with one distance per training point in training order.
GeostatsResult<GpPrediction> predict_local_gp_from_distances(const NearestNeighborGp& model,
                                                             std::span<const double> row,
                                                             std::vector<std::uint64_t> neighbors) {
  const auto& config = model.config;
  const auto& d = *model.training_distances;
  const std::size_t m = neighbors.size();
  std::vector<double> k(m), cov(m * m, 0.0);
  for (std::size_t a = 0; a < m; ++a) {
    const std::uint64_t ia = neighbors[a];
    k[a] = covariance_at_distance(config, row[ia]);
    // Entries are read in neighbour order: for neighbours 7 then 2, this reads d[2][7]. The matrix
    // is symmetric only within the fit's margin, so which half supplies a value depends on that
    // order.
    for (std::size_t b = 0; b < a; ++b) cov[a * m + b] = covariance_at_distance(config, d[ia][neighbors[b]]);
    // The stored diagonal distance is used as it is.
    cov[a * m + a] = covariance_at_distance(config, d[ia][ia]) + config.nugget;
  }
  return finish_local_gp(model, std::move(neighbors), k, std::move(cov));
}

GeostatsResult<std::vector<GpPrediction>> NearestNeighborGp::predict(std::span<const Point> queries) const {
  if (!fitted) return std::unexpected(GeostatsError::not_fitted());
  if (training_distances)
    return invalid_input("model was fit with a distance matrix; use predict_from_distance_matrix");
  const std::uint64_t n = transformed_coordinates.size();
  // The device is considered only without a tree, that is, up to brute_force_threshold training
  // points. A device error is returned as such, while an empty optional falls through to the scan
  // below.
  if (!queries.empty() && !tree && takes_accelerated_path(backend, saturating_product(queries.size(), n)))
    if (auto predictions = VL_TRY(predict_accelerated(*this, queries))) return std::move(*predictions);
  const auto transform = AnisotropicTransform::of(config);
  const int key_exponent = key_squares_exponent(transformed_coordinates);
  return parallel::try_map<GpPrediction>(queries.size(), [&](std::size_t i) -> GeostatsResult<GpPrediction> {
    const Point q = queries[i];
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return invalid_input("prediction coordinates must be finite");
    const Point t = transform.apply(q);
    // Both searches compare against transformed coordinates, so they take t and not q; the raw
    // query would be measured in a different space.
    auto neighbors = tree ? kd_tree_nearest(*tree, transformed_coordinates, t, config.n_neighbors, key_exponent)
                          : nearest_indices_brute_force(transformed_coordinates, t, config.n_neighbors, key_exponent);
    return local_gp_transformed(*this, t, std::move(neighbors));
  });
}

GeostatsResult<std::vector<GpPrediction>> NearestNeighborGp::predict_from_distance_matrix(
    const std::vector<std::vector<double>>& rows) const {
  if (!fitted) return std::unexpected(GeostatsError::not_fitted());
  if (!training_distances) return invalid_input("model was fit with coordinates; use predict for coordinate queries");
  const std::size_t n = targets.size();
  // All rows are checked before any prediction starts, so the ranking and the covariances can
  // index a row by training point without further tests.
  for (const auto& row : rows) {
    bool ok = row.size() == n;
    for (double v : row) ok = ok && std::isfinite(v) && v >= 0.0;
    if (!ok) return invalid_input("prediction distance matrix must be finite query-by-training distances");
  }
  const std::uint64_t k = std::min<std::uint64_t>(config.n_neighbors, n);
  // The same row ranks the neighbours and supplies k. No anisotropic transform is applied, as the
  // distances are used as given.
  return parallel::try_map<GpPrediction>(rows.size(), [&](std::size_t i) {
    return predict_local_gp_from_distances(*this, rows[i], nearest_indices_from_distance_row(rows[i], k));
  });
}

}  // namespace venlora::geostats
