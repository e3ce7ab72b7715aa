#pragma once
// The nearest-neighbour Gaussian-process regressor: each query is answered
// by a small Gaussian process over its n_neighbors nearest training points,
// with the training mean as prior mean. Fitted from coordinates (anisotropic
// distances) or from a training distance matrix (distances as given); it
// answers queries only in the mode of its last fit.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geostats/error.hpp"
#include "geostats/model/config.hpp"
#include "geostats/neighbors/search.hpp"

namespace venlora::geostats {

struct GpPrediction {
  // Training indices, nearest first.
  std::vector<std::uint64_t> neighbors;
  double mean = 0.0;
  double variance = 0.0;
};

struct NearestNeighborGp {
  NearestNeighborGpConfig config;
  // Resolved for pairwise distances at construction; fixed for life.
  accelerator::BackendSelection backend;
  // As given; n placeholder points (0, 0) after a distance-matrix fit.
  std::vector<Point> coordinates;
  // Anisotropic images of the coordinates; empty after a distance-matrix fit.
  std::vector<Point> transformed_coordinates;
  std::vector<double> targets;
  double target_mean = 0.0;
  // Only after a coordinate fit with more than brute_force_threshold points.
  std::optional<KdTree> tree;
  // Present exactly when the last fit was from distances.
  std::optional<std::vector<std::vector<double>>> training_distances;
  bool fitted = false;

  // Resolves the backend, then checks the configuration.
  static GeostatsResult<NearestNeighborGp> create(const NearestNeighborGpConfig& config,
                                                  std::string_view backend_name);

  // Both fits check everything before they change the model.
  GeostatsStatus fit(std::span<const Point> coords, std::span<const double> y);
  GeostatsStatus fit_from_distance_matrix(const std::vector<std::vector<double>>& distances,
                                          std::span<const double> y);

  GeostatsResult<std::vector<GpPrediction>> predict(std::span<const Point> queries) const;
  // One row per query: its distance to every training point, in training order.
  GeostatsResult<std::vector<GpPrediction>> predict_from_distance_matrix(
      const std::vector<std::vector<double>>& rows) const;
};

// The local model of one coordinate query (raw coordinates) from its
// neighbour list, and its twin for a query distance row.
GeostatsResult<GpPrediction> predict_local_gp(const NearestNeighborGp& model, Point query,
                                              std::vector<std::uint64_t> neighbors);
GeostatsResult<GpPrediction> predict_local_gp_from_distances(const NearestNeighborGp& model,
                                                             std::span<const double> row,
                                                             std::vector<std::uint64_t> neighbors);

// "duplicate coordinates at rows i and j; ..." for the first duplicate pair
// under the model's tolerance: with tolerance 0 the first row j that repeats
// an earlier point (i being that point's first row), with a positive
// tolerance the smallest i that has a duplicate after it and its smallest j.
GeostatsStatus check_duplicate_coordinates(const NearestNeighborGp& model, std::span<const Point> coords);

}  // namespace venlora::geostats
