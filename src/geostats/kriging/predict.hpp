#pragma once
// Ordinary kriging (constant drift) and universal kriging with a linear drift
// at target points. Without neighbour limits one system over all
// observations is factorized once and solved per target; with max_neighbors
// or max_distance every target is kriged from its own nearest observations,
// ordered by (distance in IEEE total order, index).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geostats/kriging/condition.hpp"
#include "geostats/kriging/error.hpp"
#include "geostats/kriging/config.hpp"
#include "geostats/kriging/lu.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::geostats::kriging {

struct KrigingPrediction {
  double x = 0.0;
  double y = 0.0;
  double mean = 0.0;
  double variance = 0.0;
  std::vector<double> weights;                  // in the order of neighbor_indices
  std::vector<std::uint64_t> neighbor_indices;  // into the caller's observations

  friend bool operator==(const KrigingPrediction&, const KrigingPrediction&) = default;
};

using KrigingMatrix = std::vector<std::vector<double>>;

// Row i of the (n + terms)-square kriging matrix, in float64: semivariances
// (0 on the diagonal) and drift terms, or for i >= n one drift term of each
// observation followed by zeros.
std::vector<double> kriging_matrix_row(std::span<const KrigingObservation> observations, const KrigingConfig& config,
                                       const Anisotropy& anisotropy, std::size_t i);

// The whole matrix; the distances come from the accelerator when one is
// selected and n^2 >= 16384, else rows are computed in parallel in float64.
CoreResult<KrigingMatrix> build_kriging_matrix(std::span<const KrigingObservation> observations,
                                               const KrigingConfig& config,
                                               const accelerator::BackendSelection& selection);

// The semivariance of each observation to the target, then the target's drift terms.
std::vector<double> kriging_right_hand_side(std::span<const KrigingObservation> observations,
                                            const KrigingConfig& config, const Anisotropy& anisotropy,
                                            KrigingTarget target);

// Weights, unbiasedness, mean and variance checks of one solved system.
// `used` are positions into `candidates` (the observations of the system, in
// system order); they become the prediction's neighbor_indices.
CoreResult<KrigingPrediction> finish_kriging_prediction(std::span<const KrigingObservation> candidates,
                                                        std::span<const std::uint64_t> used,
                                                        const KrigingConfig& config, KrigingTarget target,
                                                        std::span<const double> rhs, std::span<const double> solution);

// One target from its nearest candidates; neighbor_indices are positions in
// `candidates`. Always in float64 on the CPU. A linear drift is judged and
// solved about the neighbours' mean from the start where `centred_first` (the
// caller's decision for the whole set of observations) or where the
// neighbours lie far from the origin against their own spread.
CoreResult<KrigingPrediction> predict_with_neighbors(std::span<const KrigingObservation> candidates,
                                                     KrigingTarget target, const KrigingConfig& config,
                                                     bool centred_first);

struct OrdinaryKrigingSystem {
  KrigingConfig config;
  std::vector<KrigingObservation> observations;
  LuFactorization factorization;
  accelerator::BackendSelection backend;
  std::size_t terms = 1;
  // A linear drift whose coordinates' level costs precision, or whose raw
  // columns fail the condition test, is solved about the observations' mean
  // coordinates; the right-hand sides follow it.
  std::optional<KrigingDriftCentring> centring;

  // Refuses neighbour limits; checks min_neighbors and the drift's count.
  static CoreResult<OrdinaryKrigingSystem> create(std::span<const KrigingObservation> observations,
                                                  const KrigingConfig& config, std::string_view backend);

  CoreResult<KrigingPrediction> predict_target(KrigingTarget target) const;
  CoreResult<std::vector<KrigingPrediction>> predict_targets(std::span<const KrigingTarget> targets) const;
  // The target's drift terms in the basis the system was solved in.
  void target_drift_terms(KrigingTarget target, double* out) const;
};

// The entry of the prediction functions and the spatial forecasters.
CoreResult<std::vector<KrigingPrediction>> ordinary_kriging_predict_many(
    std::span<const KrigingObservation> observations, std::span<const KrigingTarget> targets,
    const KrigingConfig& config, std::string_view backend);

}  // namespace venlora::geostats::kriging
