/*
 * Estimates a value and its variance at target points by solving a linear system of semivariances
 * bordered by drift terms, whose solution holds one weight per site and one multiplier per drift
 * term. With neighbour limits each target selects its own sites and factorizes its own system;
 * otherwise one factorization is built once and reused for the targets. Both paths end in
 * finish_kriging_prediction, which checks the weights before it forms mean and variance. A linear
 * drift may be factorized with centred terms, and the right-hand side must then use the same
 * centring as the matrix.
 */
#include "geostats/kriging/predict.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include <fmt/format.h>

#include "geostats/kriging/accelerated.hpp"
#include "geostats/kriging/condition.hpp"
#include "support/number_text.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats::kriging {

namespace {

// Relative rounding allowance for a variance just below zero, applied in finish_kriging_prediction
// to the larger of the summed term sizes and nugget plus sill.
constexpr double kVarianceTolerance = 2.842170943040401e-14;  // 2^-45
constexpr double kSmallestVarianceScale = 2.2250738585072014e-308;  // the smallest normal double
// Right-hand sides solved together by one task: each row of the factor is
// read once per block. A short last block is padded with zero sides.
constexpr std::size_t kTargetBlock = 32;

CoreError solve_error() { return CoreError::invalid_input("kriging solve produced a non-finite result"); }

// Needed after lu_solve_interleaved, which reports nothing, whereas lu_solve itself returns no
// value for a non-finite side or solution.
bool all_finite(std::span<const double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

CoreResult<void> check_target(KrigingTarget t) {
  if (!std::isfinite(t.x) || !std::isfinite(t.y)) return invalid_input("kriging target coordinates must be finite");
  return {};
}

std::vector<std::uint64_t> iota_indices(std::size_t n) {
  std::vector<std::uint64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

}  // namespace

// Rows below n belong to observations and hold semivariances followed by the drift terms of that
// site; the remaining rows hold one drift term across the sites, with zeros in the corner block.
// With n = 5 and three terms, row 6 has k = 1 and carries the second term of each site in columns
// 0 to 4.
std::vector<double> kriging_matrix_row(std::span<const KrigingObservation> obs, const KrigingConfig& config,
                                       const Anisotropy& a, std::size_t i) {
  const std::size_t n = obs.size();
  const std::size_t terms = term_count(config.drift);
  std::vector<double> row(n + terms, 0.0);
  if (i < n) {
    const auto& oi = obs[i];
    // The diagonal keeps the zero it was filled with, so variogram_value is not asked about a site
    // against itself; two different sites at one location still go through it.
    for (std::size_t j = 0; j < n; ++j)
      if (j != i) row[j] = variogram_value(config, a, oi.x - obs[j].x, oi.y - obs[j].y);
    drift_terms(config.drift, oi.x, oi.y, row.data() + n);
  } else {
    const std::size_t k = i - n;
    double t[3];
    for (std::size_t j = 0; j < n; ++j) {
      drift_terms(config.drift, obs[j].x, obs[j].y, t);
      row[j] = t[k];
    }
  }
  return row;
}

// Gives the layout of kriging_matrix_row by either route; the accelerated one takes its squared
// distances from a single batch over the transformed points. Rows are built in parallel without a
// lock because each task assigns only its own m[i].
CoreResult<KrigingMatrix> build_kriging_matrix(std::span<const KrigingObservation> obs, const KrigingConfig& config,
                                               const accelerator::BackendSelection& selection) {
  const std::size_t n = obs.size();
  const std::size_t terms = term_count(config.drift);
  const Anisotropy a = Anisotropy::of(config);
  KrigingMatrix m(n + terms);
  if (use_accelerator(selection, n, n)) {
    const auto points = transformed_points(a, obs);
    const auto d2 = VL_TRY(accelerated_squared_distances(selection, points, points, mean_point(points)));
    parallel::parallel_for(0, n + terms, [&](std::size_t i) {
      std::vector<double> row(n + terms, 0.0);
      if (i < n) {
        for (std::size_t j = 0; j < n; ++j)
          if (j != i) row[j] = variogram_of_squared_distance(config, d2[i][j]);
        drift_terms(config.drift, obs[i].x, obs[i].y, row.data() + n);
      } else {
        double t[3];
        for (std::size_t j = 0; j < n; ++j) {
          drift_terms(config.drift, obs[j].x, obs[j].y, t);
          row[j] = t[i - n];
        }
      }
      m[i] = std::move(row);
    });
    return m;
  }
  parallel::parallel_for(0, n + terms, [&](std::size_t i) { m[i] = kriging_matrix_row(obs, config, a, i); });
  return m;
}

// Entries follow the row order of the matrix. The tail gets uncentred drift terms, so a caller
// whose factorization is centred must overwrite it before solving.
std::vector<double> kriging_right_hand_side(std::span<const KrigingObservation> obs, const KrigingConfig& config,
                                            const Anisotropy& a, KrigingTarget t) {
  const std::size_t n = obs.size();
  std::vector<double> rhs(n + term_count(config.drift));
  for (std::size_t j = 0; j < n; ++j) rhs[j] = variogram_value(config, a, obs[j].x - t.x, obs[j].y - t.y);
  drift_terms(config.drift, t.x, t.y, rhs.data() + n);
  return rhs;
}

// Expects s and rhs in the same order, m site entries followed by the drift entries, and rhs must
// be the vector that was solved for. Position j of the weights belongs to candidates[used[j]].
CoreResult<KrigingPrediction> finish_kriging_prediction(std::span<const KrigingObservation> candidates,
                                                        std::span<const std::uint64_t> used,
                                                        const KrigingConfig& config, KrigingTarget target,
                                                        std::span<const double> rhs, std::span<const double> s) {
  const std::size_t m = used.size();
  const std::size_t terms = term_count(config.drift);
  for (std::size_t j = 0; j < m; ++j)
    if (!std::isfinite(s[j])) return invalid_input("kriging weights are not finite");
  double f[3];
  drift_terms(config.drift, target.x, target.y, f);
  // The weights must reproduce each drift term at the target, tested with raw coordinates even if
  // the solve used centred ones. The allowance grows with the summands: for f = 500 and weights
  // 0.5 at x = 400 and x = 600, scale is 500 + 200 + 300 = 1000, so a deviation up to 1e-6 passes.
  for (std::size_t k = 0; k < terms; ++k) {
    double sum = 0.0;
    double scale = std::max(std::fabs(f[k]), 1.0);
    for (std::size_t j = 0; j < m; ++j) {
      const auto& o = candidates[used[j]];
      const double term = k == 0 ? 1.0 : (k == 1 ? o.x : o.y);
      const double p = s[j] * term;
      sum += p;
      scale += std::fabs(p);
    }
    if (!std::isfinite(sum) || std::fabs(sum - f[k]) > 1e-9 * scale)
      return invalid_input(
          "kriging solution does not satisfy its unbiasedness constraints; system is numerically unstable");
  }
  double mean = 0.0;
  for (std::size_t j = 0; j < m; ++j) mean += s[j] * candidates[used[j]].value;
  if (!std::isfinite(mean)) return invalid_input("kriging estimate is not finite");
  // The variance is the product of solution and right-hand side over weights and drift multipliers
  // alike; a sums the absolute terms and so shows how much cancellation went into v.
  double v = 0.0, a = 0.0;
  for (std::size_t i = 0; i < m + terms; ++i) {
    const double p = s[i] * rhs[i];
    v += p;
    a += std::fabs(p);
  }
  if (!std::isfinite(v)) return invalid_input("kriging prediction variance must be finite");
  // With a = 4 and nugget + sill = 10 the tolerance is about 2.8e-13: a v of -1e-13 counts as
  // rounding and becomes 0 below, while -1e-12 is an error.
  const double tolerance =
      std::max(std::max(a, config.nugget + config.sill), kSmallestVarianceScale) * kVarianceTolerance;
  if (v < -tolerance)
    return invalid_input(fmt::format(
        "kriging prediction variance is negative ({}); covariance inputs are invalid or numerically unstable",
        text::plain_decimal(v)));
  KrigingPrediction p;
  p.x = target.x;
  p.y = target.y;
  p.mean = mean;
  p.variance = std::max(v, 0.0);
  p.weights.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(m));
  p.neighbor_indices.assign(used.begin(), used.end());
  return p;
}

CoreResult<KrigingPrediction> predict_with_neighbors(std::span<const KrigingObservation> candidates, KrigingTarget t,
                                                     const KrigingConfig& config, bool centred_first) {
  VL_CHECK(check_target(t));
  const Anisotropy a = Anisotropy::of(config);
  struct Entry {
    double distance;
    std::uint64_t index;
  };
  std::vector<Entry> kept;
  kept.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double d = anisotropic_distance(a, candidates[i].x - t.x, candidates[i].y - t.y);
    // Written as a negation so that a NaN distance is dropped as well; a site exactly at the limit
    // stays.
    if (config.max_distance && !(d <= *config.max_distance)) continue;
    kept.push_back({d, i});
  }
  // Ties in distance fall to the lower index, so no two entries compare equal and the selected set
  // and its order are fully determined; strong_order also gives NaN a place, which sorting needs
  // for a consistent ordering.
  auto before = [](const Entry& l, const Entry& r) {
    auto c = std::strong_order(l.distance, r.distance);
    if (c != std::strong_ordering::equal) return c == std::strong_ordering::less;
    return l.index < r.index;
  };
  std::size_t count = kept.size();
  if (config.max_neighbors && *config.max_neighbors < count) count = static_cast<std::size_t>(*config.max_neighbors);
  if (count < kept.size()) {
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), before);
    kept.resize(count);
  }
  std::sort(kept.begin(), kept.end(), before);
  if (count < config.min_neighbors)
    return invalid_input(fmt::format("kriging found {} neighbors, but min_neighbors is {}", count, config.min_neighbors));
  const std::size_t terms = term_count(config.drift);
  if (count < terms)
    return invalid_input(fmt::format("kriging drift {} requires at least {} neighbors; got {}",
                                     display_name(config.drift), terms, count));
  std::vector<KrigingObservation> neighbours;
  std::vector<std::uint64_t> positions;
  neighbours.reserve(count);
  positions.reserve(count);
  for (const auto& e : kept) {
    neighbours.push_back(candidates[e.index]);
    positions.push_back(e.index);
  }
  // Called again for the centred attempt, since the first matrix is handed to the factorization
  // and not kept. From 64 sites on the rows are built in parallel, with the same values as the
  // plain loop.
  auto local_matrix = [&] {
    KrigingMatrix m(count + terms);
    if (count >= 64)
      parallel::parallel_for(0, count + terms,
                             [&](std::size_t i) { m[i] = kriging_matrix_row(neighbours, config, a, i); });
    else
      for (std::size_t i = 0; i < count + terms; ++i) m[i] = kriging_matrix_row(neighbours, config, a, i);
    return m;
  };
  auto rhs = kriging_right_hand_side(neighbours, config, a, t);
  const bool linear = config.drift == KrigingDrift::Linear;
  const bool centred = linear && (centred_first || kriging_system_far_from_origin(neighbours));
  std::optional<LuFactorization> lu;
  if (!centred) lu = factorize_kriging_system(local_matrix(), count, config.sill + config.nugget);
  // Reached when centring was chosen up front or when the raw factorization failed; for other
  // drifts a failure is final. The matrix and the tail of rhs have to be centred together, or the
  // solution would belong to a different system.
  if (!lu && linear) {
    const auto centring = KrigingDriftCentring::of(neighbours);
    auto m = local_matrix();
    centring.centre(m, neighbours);
    lu = factorize_kriging_system(std::move(m), count, config.sill + config.nugget);
    centring.terms(t.x, t.y, rhs.data() + count);
  }
  if (!lu) return std::unexpected(kriging_singular_system_error());
  auto solution = lu_solve(*lu, rhs);
  if (!solution) return std::unexpected(solve_error());
  auto local = iota_indices(count);
  auto p = VL_TRY(finish_kriging_prediction(neighbours, local, config, t, rhs, *solution));
  // The indices set so far are positions in the local list, 0, 1, 2; for neighbours taken from
  // candidates 7, 2 and 9 they are replaced by 7, 2, 9, in the order of the weights.
  p.neighbor_indices = std::move(positions);
  return p;
}

// Checks the inputs and the backend name before a matrix is built, and returns a system only once
// its factorization has succeeded.
CoreResult<OrdinaryKrigingSystem> OrdinaryKrigingSystem::create(std::span<const KrigingObservation> obs,
                                                                const KrigingConfig& config,
                                                                std::string_view backend) {
  VL_CHECK(KrigingConfig::validate(config));
  VL_CHECK(validate_kriging_observations(obs));
  // One factorization serves all targets, which holds only while the set of sites does not depend
  // on the target.
  if (config.has_neighbor_limits())
    return invalid_input(
        "OrdinaryKrigingSystem requires all-neighbor config; use ordinary_kriging_predict_many for max_neighbors or "
        "max_distance");
  const std::size_t n = obs.size();
  if (n < config.min_neighbors)
    return invalid_input(fmt::format("kriging found {} neighbors, but min_neighbors is {}", n, config.min_neighbors));
  const std::size_t terms = term_count(config.drift);
  if (n < terms)
    return invalid_input(fmt::format("kriging drift {} requires at least {} observations; got {}",
                                     display_name(config.drift), terms, n));
  auto selection = VL_TRY(resolve_kriging_backend(backend));
  const bool linear = config.drift == KrigingDrift::Linear;
  const bool centred_first = linear && kriging_drift_level_costs_precision(obs);
  std::optional<LuFactorization> lu;
  if (!centred_first)
    lu = factorize_kriging_system(VL_TRY(build_kriging_matrix(obs, config, selection)), n,
                                  config.sill + config.nugget);
  std::optional<KrigingDriftCentring> centring;
  if (!lu && linear) {
    // Built again rather than kept: near the origin the raw system passes almost always.
    auto matrix = VL_TRY(build_kriging_matrix(obs, config, selection));
    centring = KrigingDriftCentring::of(obs);
    centring->centre(matrix, obs);
    lu = factorize_kriging_system(std::move(matrix), n, config.sill + config.nugget);
  }
  if (!lu) return std::unexpected(kriging_singular_system_error());
  OrdinaryKrigingSystem s;
  s.config = config;
  s.observations.assign(obs.begin(), obs.end());
  s.factorization = std::move(*lu);
  s.backend = std::move(selection);
  s.terms = terms;
  // Empty when the raw system was factorized; target_drift_terms reads this to pick the terms that
  // match the factorization.
  s.centring = centring;
  return s;
}

void OrdinaryKrigingSystem::target_drift_terms(KrigingTarget t, double* out) const {
  if (centring)
    centring->terms(t.x, t.y, out);
  else
    drift_terms(config.drift, t.x, t.y, out);
}

// Solves for one target with the stored factorization, computing semivariances directly whatever
// the backend. The tail written by kriging_right_hand_side is replaced because the factorization
// may be centred.
CoreResult<KrigingPrediction> OrdinaryKrigingSystem::predict_target(KrigingTarget t) const {
  VL_CHECK(check_target(t));
  auto rhs = kriging_right_hand_side(observations, config, Anisotropy::of(config), t);
  target_drift_terms(t, rhs.data() + observations.size());
  auto solution = lu_solve(factorization, rhs);
  if (!solution) return std::unexpected(solve_error());
  const auto used = iota_indices(observations.size());
  return finish_kriging_prediction(observations, used, config, t, rhs, *solution);
}

CoreResult<std::vector<KrigingPrediction>> OrdinaryKrigingSystem::predict_targets(
    std::span<const KrigingTarget> targets) const {
  if (targets.empty()) return invalid_input("kriging targets must not be empty");
  const std::size_t n = observations.size();
  const std::size_t size = n + terms;
  const Anisotropy a = Anisotropy::of(config);
  // Accelerated right-hand sides: all targets checked first, then one
  // distance matrix of targets against observations.
  std::vector<std::vector<float>> d2;
  const bool accelerated = use_accelerator(backend, targets.size(), n);
  if (accelerated) {
    for (const auto& t : targets) VL_CHECK(check_target(t));
    const auto points = transformed_points(a, std::span<const KrigingObservation>(observations));
    const auto target_points = transformed_points(a, targets);
    d2 = VL_TRY(accelerated_squared_distances(backend, target_points, points, mean_point(points)));
  }
  const auto used = iota_indices(n);
  std::vector<KrigingPrediction> out(targets.size());
  // Rounded up: 70 targets give (70 + 31) / 32 = 3 blocks, the last with count = 6.
  const std::size_t blocks = (targets.size() + kTargetBlock - 1) / kTargetBlock;
  VL_CHECK(parallel::try_for_each(blocks, [&](std::size_t block) -> CoreResult<void> {
    const std::size_t lo = block * kTargetBlock;
    const std::size_t count = std::min(kTargetBlock, targets.size() - lo);
    // Stays at full width for a short block, so the interleaved indexing does not change; only the
    // first count sides are read back.
    const std::size_t width = kTargetBlock;
    // Targets in index order; the first failing one of the block decides.
    std::vector<double> rhs(size * width, 0.0);
    for (std::size_t b = 0; b < count; ++b) {
      const KrigingTarget t = targets[lo + b];
      if (!accelerated) VL_CHECK(check_target(t));
      for (std::size_t j = 0; j < n; ++j)
        rhs[j * width + b] = accelerated ? variogram_of_squared_distance(config, d2[lo + b][j])
                                         : variogram_value(config, a, observations[j].x - t.x, observations[j].y - t.y);
      double f[3];
      target_drift_terms(t, f);
      for (std::size_t k = 0; k < terms; ++k) rhs[(n + k) * width + b] = f[k];
    }
    // The solve replaces its input, while rhs is needed again for the variance.
    std::vector<double> solution = rhs;
    lu_solve_interleaved(factorization, solution, width);
    std::vector<double> r(size), s(size);
    for (std::size_t b = 0; b < count; ++b) {
      for (std::size_t i = 0; i < size; ++i) {
        r[i] = rhs[i * width + b];
        s[i] = solution[i * width + b];
      }
      if (!all_finite(r) || !all_finite(s)) return std::unexpected(solve_error());
      out[lo + b] = VL_TRY(finish_kriging_prediction(observations, used, config, targets[lo + b], r, s));
    }
    return {};
  }));
  return out;
}

CoreResult<std::vector<KrigingPrediction>> ordinary_kriging_predict_many(std::span<const KrigingObservation> obs,
                                                                         std::span<const KrigingTarget> targets,
                                                                         const KrigingConfig& config,
                                                                         std::string_view backend) {
  VL_CHECK(KrigingConfig::validate(config));
  VL_CHECK(validate_kriging_observations(obs));
  if (targets.empty()) return invalid_input("kriging targets must not be empty");
  // With limits each target solves a system of its own, chosen by distance; without them a single
  // system is created and its factorization shared by the targets.
  if (config.has_neighbor_limits()) {
    // The neighbour-limited path always runs on the CPU; the name is still checked.
    VL_CHECK(resolve_kriging_backend(backend));
    // Judged on the whole survey, and each neighbourhood on its own sites too.
    const bool centred_first = config.drift == KrigingDrift::Linear && kriging_drift_level_costs_precision(obs);
    return parallel::try_map<KrigingPrediction>(targets.size(), [&](std::size_t i) {
      return predict_with_neighbors(obs, targets[i], config, centred_first);
    });
  }
  auto system = VL_TRY(OrdinaryKrigingSystem::create(obs, config, backend));
  return system.predict_targets(targets);
}

}  // namespace venlora::geostats::kriging
