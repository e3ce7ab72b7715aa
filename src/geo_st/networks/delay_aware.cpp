/*
 * Fits and rolls out a one-step linear forecaster in which a node's next standardised value is c0
 * + c1 times its current value + c2 times a signal gathered from delayed values along the graph's
 * edges. The fit standardises the target, accumulates the normal equations over time and nodes,
 * and solves a three-by-three ridge system. Prediction feeds its own standardised output back as
 * history and returns values in the target's units. Both paths compute the signal through
 * DelayedSignal, so edges, weights and delays must stay in the same order. Non-empty coefficients
 * mark a fitted record.
 */
#include "geo_st/networks/delay_aware.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "accelerator/cpu/operations.hpp"
#include "geo_st/graph/solver.hpp"
#include "geo_st/networks/rows.hpp"
#include "geo_st/rows/forecast_guard.hpp"
#include "support/cancel.hpp"

namespace venlora::geo_st {

namespace {

// Keeps a small positive penalty on the diagonal even when the configured ridge is zero.
constexpr double kRidgeFloor = 1e-12;

// A forecast value at 12 decimal places; one whose scaled form overflows is
// returned as it is.
double round_12(double v) {
  if (!std::isfinite(v)) return v;
  const double scaled = v * 1e12;
  // For example, 1e300 times 1e12 overflows to infinity, so 1e300 comes back unrounded.
  if (!std::isfinite(scaled)) return v;
  return std::round(scaled) / 1e12;
}

bool delay_aware_all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The invariants prediction relies on, for a record that may have been read
// from JSON, and the delay of each edge.
GeoStResult<std::vector<std::uint64_t>> check_fitted_shape(const DelayAwareGraphTransformer& m) {
  // The order matters to callers, because the first broken rule supplies the error. The delays are
  // resolved for the stored edge count, one per edge.
  VL_TRY(check_config(m.config));
  auto delays = VL_TRY(resolve_edge_delays(m.config.edge_delay_prior, m.edges.size()));
  if (m.coefficients.size() != 3) return invalid_frame("stored model must hold exactly three coefficients");
  if (m.edges.empty() || m.edge_weights.size() != m.edges.size())
    return invalid_frame("stored edges and edge weights must have the same nonzero length");
  const std::uint64_t n = m.node_ids.size();
  // Since at least one edge is required, this test also refuses a record with no nodes.
  for (const auto& [s, t] : m.edges)
    if (s >= n || t >= n) return invalid_frame("stored edge endpoints must be below the node count");
  if (m.history.empty()) return invalid_frame("stored history must have one row of one value per node");
  for (const auto& row : m.history)
    if (row.size() != n) return invalid_frame("stored history must have one row of one value per node");
  // Written as a negated comparison so that a NaN scale is refused too.
  if (!(m.target_scale > 0.0)) return invalid_frame("stored target scale must be positive");
  return delays;
}

}  // namespace

GeoStStatus check_read_delay_aware(const DelayAwareGraphTransformer& model) {
  // Empty coefficients mean an unfitted record, which is accepted without looking at its other
  // members.
  if (!model.coefficients.empty()) VL_TRY(check_fitted_shape(model));
  return {};
}

GeoStResult<DelayAwareGraphTransformer> DelayAwareGraphTransformer::create(DelayAwareGraphConfig config) {
  VL_TRY(check_config(config));
  DelayAwareGraphTransformer m;
  m.config = std::move(config);
  return m;
}

GeoStStatus DelayAwareGraphTransformer::fit(const GraphTemporalFrame& frame) {
  // A configuration read from JSON has not met the constructor's rules.
  VL_TRY(check_config(config));
  VL_TRY(frame.validate());
  VL_TRY(check_some_target_active(frame));
  const std::uint64_t n = frame.node_ids.size();
  const auto& adj = frame.adjacency;
  std::vector<Edge> new_edges;
  new_edges.reserve(adj.indices.size());
  // Edges are listed in CSR order, so edge k belongs to adj.data[k] and to delays[k]; the stored
  // edge_weights depend on this pairing.
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = adj.indptr[i]; j < adj.indptr[i + 1]; ++j) new_edges.emplace_back(i, adj.indices[j]);
  if (new_edges.empty()) return invalid_frame("delay-aware graph transformer requires at least one directed edge");
  const auto delays = VL_TRY(resolve_edge_delays(config.edge_delay_prior, new_edges.size()));
  const std::uint64_t d_max = *std::max_element(delays.begin(), delays.end());
  // The first test keeps the unsigned subtraction from wrapping. With 10 rows, a largest delay of
  // 3 and a horizon of 7, 10 - 3 is not above 7 and the fit is refused; a horizon of 6 passes.
  const std::uint64_t t_count = frame.target.size();
  if (d_max >= t_count || t_count - d_max <= config.horizon)
    return invalid_frame("target length must exceed maximum edge delay plus horizon");

  const auto [mean, scale] = target_standardisation(frame);
  Rows z(t_count, std::vector<double>(n));
  // A masked cell becomes 0, which is the mean in standardised units, so it can still serve as an
  // input.
  for (std::size_t t = 0; t < t_count; ++t)
    for (std::size_t i = 0; i < n; ++i) z[t][i] = frame.is_active(t, i) ? (frame.target[t][i] - mean) / scale : 0.0;
  VL_TRY(check_standardised_target("PropagationDelayGraphForecaster", {mean, scale}, z));

  const auto signal = VL_TRY(DelayedSignal::prepare(new_edges, adj.data, delays, n, config.backend));
  // The symmetric sums of x x^T with x = (1, z, g), and of x y, each added in
  // time then node order.
  double s11 = 0.0, s1z = 0.0, s1g = 0.0, szz = 0.0, szg = 0.0, sgg = 0.0;
  double b1 = 0.0, bz = 0.0, bg = 0.0;
  std::vector<double> g;
  // Row t predicts row t + 1. With a largest delay of 3 and 10 rows, t runs from 2 to 8 and the
  // targets are rows 3 to 9.
  for (std::uint64_t t = d_max - 1; t + 1 < t_count; ++t) {
    if (cancel::requested()) return cancelled_run();
    VL_TRY(signal.compute(z, t, g));
    const std::size_t m = std::min<std::size_t>(n, g.size());
    const double* zt = z[t].data();
    const double* zn = z[t + 1].data();
    for (std::size_t i = 0; i < m; ++i) {
      // The mask is tested at the target's time, so a masked target adds no equation while a
      // masked input still enters as 0.
      if (!frame.is_active(t + 1, i)) continue;
      const double x = zt[i], s = g[i], y = zn[i];
      s11 += 1.0;
      s1z += x;
      s1g += s;
      szz += x * x;
      szg += x * s;
      sgg += s * s;
      b1 += y;
      bz += x * y;
      bg += s * y;
    }
  }
  const double ridge = std::max(config.ridge, kRidgeFloor);
  // The penalty falls on the two slopes and leaves the intercept free. The unknowns are ordered
  // intercept, own value, signal, and prediction and the sensitivity report read them by that
  // position.
  std::vector<std::vector<double>> a{{s11, s1z, s1g}, {s1z, szz + ridge, szg}, {s1g, szg, sgg + ridge}};
  std::vector<double> coef = solve_dense_system(std::move(a), {b1, bz, bg});
  VL_TRY(check_fitted_values("PropagationDelayGraphForecaster", {coef}));

  // The record changes only from here on, after the last check, so an error or cancellation above
  // leaves the earlier fit in place.
  coefficients = std::move(coef);
  node_ids = frame.node_ids;
  frequency = frame.frequency;
  edges = std::move(new_edges);
  edge_weights = adj.data;
  history = std::move(z);
  target_mean = mean;
  target_scale = scale;
  return {};
}

GeoStResult<Rows> DelayAwareGraphTransformer::predict(std::uint64_t steps) const {
  if (steps == 0) return invalid_frame("prediction horizon must be positive");
  if (coefficients.empty()) return std::unexpected(GeoStError::not_fit());
  const auto delays = VL_TRY(check_fitted_shape(*this));
  const std::uint64_t n = node_ids.size();
  // The signal reads at most the largest delay back, so the forecast rolls
  // forward on the newest rows of the history only (all of them when there
  // are fewer): the rows it reads, and so its values, are the same.
  const std::uint64_t d_max = *std::max_element(delays.begin(), delays.end());
  // With 500 stored rows and a largest delay of 3, the roll-out starts from the last 3 rows.
  const std::size_t keep = std::min<std::uint64_t>(history.size(), d_max);
  std::uint64_t rows = 0, cells = 0;
  // Both the sum and the product are checked for overflow before the limit is applied, so an
  // enormous step count is refused before any memory is reserved for it.
  if (__builtin_add_overflow(keep, steps, &rows) || __builtin_mul_overflow(rows, n, &cells) ||
      cells > kMaxForecastCells)
    return invalid_frame("prediction horizon is too large");

  const auto signal = VL_TRY(DelayedSignal::prepare(edges, edge_weights, delays, n, config.backend));
  const double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2];
  // The fit used the value and the signal without centring them, so the scoring gets zero means.
  const double means[2] = {0.0, 0.0};
  const double weights[2] = {c1, c2};
  // Built from the whole history, not just the rows kept for the roll-out.
  const ForecastStepGuard guard(history);
  Rows h(history.end() - static_cast<std::ptrdiff_t>(keep), history.end());
  // With finite rows, weights and coefficients a signal that is not finite
  // can only be a sum of forecasts beyond the largest number: the forecast
  // ran away, though each value it summed passed the guard.
  const bool finite_inputs = delay_aware_all_finite(edge_weights) && delay_aware_all_finite(coefficients) &&
                             std::all_of(h.begin(), h.end(), [](const auto& r) { return delay_aware_all_finite(r); });
  h.reserve(keep + steps);
  Rows out;
  out.reserve(steps);
  std::vector<double> g;
  for (std::uint64_t u = 0; u < steps; ++u) {
    if (cancel::requested()) return cancelled_run();
    // The newest row is the origin. With 3 kept rows, t is 2 on the first step and 3 on the
    // second, when it points at the first forecast.
    const std::uint64_t t = h.size() - 1;
    VL_TRY(signal.compute(h, t, g));
    // If the stored inputs were already non-finite, this test is skipped, so that they are not
    // reported as a runaway forecast. Steps are reported counting from 1.
    if (finite_inputs && !delay_aware_all_finite(g))
      return std::unexpected(ForecastStepGuard::runaway("PropagationDelayGraphForecaster", u + 1));
    const std::size_t m = std::min<std::size_t>(h[t].size(), g.size());
    std::vector<std::vector<double>> features(m);
    for (std::size_t i = 0; i < m; ++i) features[i] = {h[t][i], g[i]};
    const auto selection = VL_TRY(choose_execution_backend(config.backend, m, 2));
    const std::vector<double> intercepts(m, c0);
    auto z = VL_TRY(from_accelerator(accelerator::run_affine_scores(selection, features, means, weights, intercepts)));
    std::vector<double> row(z.size());
    // Rounding applies to the returned row alone; the unrounded standardised z goes back into the
    // history, so rounding errors do not build up over the steps.
    for (std::size_t i = 0; i < z.size(); ++i) row[i] = round_12(z[i] * target_scale + target_mean);
    VL_TRY(guard.check("PropagationDelayGraphForecaster", u + 1, z, row));
    h.push_back(std::move(z));
    out.push_back(std::move(row));
  }
  return out;
}

GeoStResult<double> DelayAwareGraphTransformer::score(const Rows& actual) const {
  if (actual.empty()) return invalid_frame("actual must contain at least one row");
  // The forecast covers as many steps as actual has rows, and an unfitted model fails here with
  // predict's error.
  const auto p = VL_TRY(predict(actual.size()));
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (p[k].size() != actual[k].size()) return invalid_frame("prediction and actual row widths must match");
    for (std::size_t i = 0; i < p[k].size(); ++i) {
      const double d = actual[k][i] - p[k][i];
      sum += d * d;
      ++count;
    }
  }
  // The error is pooled over every cell of every step, not averaged per row: differences of 3 and
  // 4 give sqrt(25 / 2), about 3.54. A NaN in actual makes the result NaN.
  return std::sqrt(sum / static_cast<double>(count));
}

EdgeDelaySensitivity DelayAwareGraphTransformer::edge_delay_sensitivity() const {
  EdgeDelaySensitivity report;
  // If the delays cannot be resolved, the counts are left at their default and no error is raised.
  if (auto delays = resolve_edge_delays(config.edge_delay_prior, edges.size())) {
    // The map sorts by delay, so delays 1, 3, 1 are reported as (1, 2), (3, 1).
    std::map<std::uint64_t, std::uint64_t> counts;
    for (std::uint64_t d : *delays) ++counts[d];
    report.delay_counts.assign(counts.begin(), counts.end());
  }
  // Index 2 is the signal's slope; an unfitted model keeps the report's default.
  if (coefficients.size() >= 3) report.graph_signal_coefficient = coefficients[2];
  return report;
}

}  // namespace venlora::geo_st
