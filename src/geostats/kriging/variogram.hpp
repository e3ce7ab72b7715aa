#pragma once
// The empirical variogram of observations (every pair i < j contributes its
// anisotropic distance and half its squared value difference, averaged in
// equal-width distance bins) and the grid fit of a variogram model to it.
// Pairs are binned as they are generated, in (i, j) order, so the sums are
// those of the materialised pair list without its O(n^2) memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geostats/kriging/error.hpp"
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::geostats::kriging {

struct VariogramPair {
  double distance = 0.0;
  double semivariance = 0.0;
};

struct EmpiricalVariogramBin {
  double lag_min = 0.0;
  double lag_max = 0.0;
  double lag_center = 0.0;
  double mean_distance = 0.0;
  double semivariance = 0.0;
  std::uint64_t pair_count = 0;

  friend bool operator==(const EmpiricalVariogramBin&, const EmpiricalVariogramBin&) = default;
};

// What the empirical variogram reports: its bins (JSON form in report_json.hpp).
struct EmpiricalVariogram {
  std::vector<EmpiricalVariogramBin> bins;
};

// Only bins holding a pair, in ascending bin order.
CoreResult<std::vector<EmpiricalVariogramBin>> empirical_variogram(std::span<const KrigingObservation> observations,
                                                                   std::uint64_t bin_count,
                                                                   std::optional<double> max_distance,
                                                                   double anisotropy_angle_degrees,
                                                                   double anisotropy_scaling, std::string_view backend);

// Every kept pair in (i, j) order; for tests and small inputs (O(n^2) memory).
CoreResult<std::vector<VariogramPair>> collect_variogram_pairs(std::span<const KrigingObservation> observations,
                                                               const KrigingConfig& distance_config,
                                                               std::optional<double> max_distance,
                                                               const accelerator::BackendSelection& selection);

struct KrigingVariogramFit {
  KrigingConfig config;
  double weighted_sse = 0.0;
  std::vector<EmpiricalVariogramBin> bins;
};

// Candidates enumerated model outermost, sill fastest; the smallest finite
// score wins, ties to the smaller grid index. No models means every model
// in list order; the other empty lists take the defaults derived from the bins.
CoreResult<KrigingVariogramFit> fit_ordinary_kriging_variogram(
    std::span<const KrigingObservation> observations, std::span<const VariogramModel> models,
    std::span<const double> range_candidates, std::span<const double> nugget_candidates,
    std::span<const double> sill_candidates, std::uint64_t bin_count, double anisotropy_angle_degrees,
    double anisotropy_scaling, std::string_view backend);

// Score of one candidate: sum over bins, in bin order, of pair_count times
// the squared difference to the model at the bin's mean distance.
double variogram_fit_score(const KrigingConfig& candidate, std::span<const EmpiricalVariogramBin> bins);

}  // namespace venlora::geostats::kriging
