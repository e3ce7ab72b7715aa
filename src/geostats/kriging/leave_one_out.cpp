/*
 * Predicts each observation from the others and condenses the errors into summary statistics.
 * ordinary_kriging_leave_one_out validates its input once, then picks one of two routes: with
 * neighbour limits every held-out site gets its own neighbour search, otherwise all sites share
 * one full matrix and each solves the system left after dropping its own row and column. The
 * per-site functions only read the shared inputs and build their own working arrays, which lets
 * them run in parallel. kriging_diagnostics pairs predictions with observations by position, so
 * their order must be kept.
 */
#include "geostats/kriging/leave_one_out.hpp"

#include <cmath>
#include <optional>

#include "geostats/kriging/accelerated.hpp"
#include "geostats/kriging/condition.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats::kriging {

namespace {

// A variance of 0 (an exact fit: nugget 0 at a site shared with another)
// is read as this share of the variogram's scale, so its z stays finite and
// follows the values' unit; a positive variance, however small, is its own.
constexpr double kZeroVarianceShare = 2.220446049250313e-16;  // 2^-52
constexpr double kNormal975 = 1.959963984540054;

}  // namespace

// Needs i < n, and a full matrix built from these same observations with this config: rows 0 to n
// - 1 are the sites, and the drift terms follow from row n.
CoreResult<KrigingPrediction> leave_one_out_all_neighbors(std::span<const KrigingObservation> obs,
                                                          const KrigingMatrix& full, const KrigingConfig& config,
                                                          std::size_t i, bool centred_first) {
  const std::size_t n = obs.size();
  const std::size_t terms = term_count(config.drift);
  std::vector<std::uint64_t> others;
  others.reserve(n - 1);
  for (std::size_t j = 0; j < n; ++j)
    if (j != i) others.push_back(j);
  // Maps local rows to rows of full. With n = 4, i = 1 and linear drift, others is 0, 2, 3 and
  // system is 0, 2, 3, 4, 5, 6, the last three being the drift border.
  std::vector<std::size_t> system(others.begin(), others.end());
  for (std::size_t k = 0; k < terms; ++k) system.push_back(n + k);
  const std::size_t size = system.size();
  // A lambda because the factorization takes the matrix over; the centred attempt below needs a
  // fresh copy of the uncentred entries.
  auto local_matrix = [&] {
    KrigingMatrix local(size, std::vector<double>(size));
    for (std::size_t r = 0; r < size; ++r) {
      const auto& source = full[system[r]];
      for (std::size_t c = 0; c < size; ++c) local[r][c] = source[system[c]];
    }
    return local;
  };
  std::vector<double> rhs(size);
  // Row i of full already holds the semivariances between the held-out site and the others, so
  // none is computed again.
  for (std::size_t r = 0; r < others.size(); ++r) rhs[r] = full[i][others[r]];
  drift_terms(config.drift, obs[i].x, obs[i].y, rhs.data() + others.size());
  const bool linear = config.drift == KrigingDrift::Linear;
  std::vector<KrigingObservation> kept;
  if (linear) {
    kept.reserve(others.size());
    for (const auto j : others) kept.push_back(obs[j]);
  }
  const bool centred = linear && (centred_first || kriging_system_far_from_origin(kept));
  std::optional<LuFactorization> lu;
  if (!centred) lu = factorize_kriging_system(local_matrix(), others.size(), config.sill + config.nugget);
  // Reached when centring was chosen up front or when the plain factorization of a linear system
  // failed. Ordinary drift has no second attempt, and a failed centred one ends in the
  // singular-system error.
  if (!lu && linear) {
    const auto centring = KrigingDriftCentring::of(kept);
    auto local = local_matrix();
    centring.centre(local, kept);
    lu = factorize_kriging_system(std::move(local), others.size(), config.sill + config.nugget);
    // Replaces the raw drift terms written into rhs above. Matrix and right-hand side must use the
    // same centred coordinates, or the solution would belong to a different point.
    centring.terms(obs[i].x, obs[i].y, rhs.data() + others.size());
  }
  if (!lu) return std::unexpected(kriging_singular_system_error());
  auto solution = lu_solve(*lu, rhs);
  if (!solution) return invalid_input("kriging solve produced a non-finite result");
  return finish_kriging_prediction(obs, others, config, {obs[i].x, obs[i].y}, rhs, *solution);
}

CoreResult<KrigingPrediction> leave_one_out_with_neighbors(std::span<const KrigingObservation> obs,
                                                           const KrigingConfig& config, std::size_t i,
                                                           bool centred_first) {
  std::vector<KrigingObservation> candidates;
  candidates.reserve(obs.size() - 1);
  for (std::size_t j = 0; j < obs.size(); ++j)
    if (j != i) candidates.push_back(obs[j]);
  auto p = VL_TRY(predict_with_neighbors(candidates, {obs[i].x, obs[i].y}, config, centred_first));
  // Positions among the others back to indices of the full sequence.
  for (auto& index : p.neighbor_indices)
    if (index >= i) ++index;
  return p;
}

CoreResult<std::vector<KrigingPrediction>> ordinary_kriging_leave_one_out(std::span<const KrigingObservation> obs,
                                                                          const KrigingConfig& config,
                                                                          std::string_view backend) {
  VL_CHECK(KrigingConfig::validate(config));
  VL_CHECK(validate_kriging_observations(obs));
  if (obs.size() < 2) return invalid_input("kriging leave-one-out requires at least two observations");
  // Resolved before the routes split, so a refused backend is reported with neighbour limits too,
  // although only the full matrix uses the selection.
  auto selection = VL_TRY(resolve_kriging_backend(backend));
  // Judged on the whole survey, and each held-out system on its own sites too.
  const bool centred_first = config.drift == KrigingDrift::Linear && kriging_drift_level_costs_precision(obs);
  // Setting min_neighbors alone does not lead here; it takes max_neighbors or max_distance.
  if (config.has_neighbor_limits())
    return parallel::try_map<KrigingPrediction>(
        obs.size(), [&](std::size_t i) { return leave_one_out_with_neighbors(obs, config, i, centred_first); });
  const auto full = VL_TRY(build_kriging_matrix(obs, config, selection));
  return parallel::try_map<KrigingPrediction>(
      obs.size(), [&](std::size_t i) { return leave_one_out_all_neighbors(obs, full, config, i, centred_first); });
}

CoreResult<KrigingLeaveOneOutDiagnostics> kriging_diagnostics(std::span<const KrigingObservation> obs,
                                                              const KrigingConfig& config,
                                                              std::vector<KrigingPrediction> predictions) {
  if (predictions.size() != obs.size()) return invalid_input("kriging diagnostics require one prediction per observation");
  if (predictions.empty()) return invalid_input("kriging diagnostics require at least one prediction");
  const double n = static_cast<double>(predictions.size());
  double se = 0.0, sae = 0.0, sse = 0.0, sz = 0.0, szz = 0.0, max_z = 0.0, svar = 0.0;
  std::uint64_t covered = 0;
  // Each product is formed before the sum, so a sill and nugget whose plain sum would overflow
  // still give a finite value.
  const double zero_variance = kZeroVarianceShare * config.sill + kZeroVarianceShare * config.nugget;
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    const auto& p = predictions[i];
    const double e = obs[i].value - p.mean;
    const double z = e / std::sqrt(p.variance > 0.0 ? p.variance : zero_variance);
    // Counts observations inside mean ± 1.96 standard deviations. With mean 10 and variance 4, a
    // value of 12 has z = 1 and is covered; 15 has z = 2.5 and is not. A NaN z is neither covered
    // nor taken as the maximum, but it does turn the sums into NaN.
    if (std::fabs(z) <= kNormal975) ++covered;
    se += e;
    sae += std::fabs(e);
    sse += e * e;
    sz += z;
    szz += z * z;
    if (std::fabs(z) > max_z) max_z = std::fabs(z);
    // Adds the variance as predicted, without the replacement used for z, so exact fits pull the
    // average down.
    svar += p.variance;
  }
  KrigingLeaveOneOutDiagnostics d;
  KrigingErrorSummary& s = d.summary;
  s.observation_count = predictions.size();
  s.mean_error = se / n;
  s.mae = sae / n;
  s.rmse = std::sqrt(sse / n);
  s.mean_standardized_error = sz / n;
  s.rmse_standardized_error = std::sqrt(szz / n);
  s.max_abs_standardized_error = max_z;
  s.interval_coverage_95 = static_cast<double>(covered) / n;
  s.average_variance = svar / n;
  // Moved last, because the loop and observation_count above still read the predictions.
  d.predictions = std::move(predictions);
  return d;
}

CoreResult<KrigingLeaveOneOutDiagnostics> ordinary_kriging_leave_one_out_diagnostics(
    std::span<const KrigingObservation> obs, const KrigingConfig& config, std::string_view backend) {
  auto predictions = VL_TRY(ordinary_kriging_leave_one_out(obs, config, backend));
  return kriging_diagnostics(obs, config, std::move(predictions));
}

}  // namespace venlora::geostats::kriging
