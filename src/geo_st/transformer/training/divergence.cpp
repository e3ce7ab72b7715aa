#include "geo_st/transformer/training/divergence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo_st/transformer/forecaster.hpp"
#include "geo_st/transformer/training/training.hpp"
#include "support/cancel.hpp"

namespace venlora::geo_st {

namespace {

// Each scored value about its node's least-squares line in the row index,
// pooled over the nodes; a node scored at one row only is measured about its
// mean. A trend's travel, which the last value follows, is no part of it.
double node_line_deviation(const Rows& history, const GraphTemporalFrame& frame, std::uint64_t lookback,
                           const std::vector<double>& node_means, const std::vector<std::uint64_t>& node_cells,
                           double count) {
  const std::size_t width = node_means.size();
  auto scored = [&](std::uint64_t m, std::size_t n) {
    return n < history[m].size() && node_cells[n] > 0 && per_origin_target_valid(frame, m, n);
  };
  std::vector<double> row_means(width, 0.0);
  for (std::uint64_t m = lookback; m < history.size(); ++m)
    for (std::size_t n = 0; n < width; ++n)
      if (scored(m, n)) row_means[n] += static_cast<double>(m);
  for (std::size_t n = 0; n < width; ++n)
    if (node_cells[n] > 0) row_means[n] /= static_cast<double>(node_cells[n]);
  std::vector<double> row_squares(width, 0.0), products(width, 0.0);
  for (std::uint64_t m = lookback; m < history.size(); ++m)
    for (std::size_t n = 0; n < width; ++n)
      if (scored(m, n)) {
        const double dt = static_cast<double>(m) - row_means[n];
        row_squares[n] += dt * dt;
        products[n] += dt * (history[m][n] - node_means[n]);
      }
  std::vector<double> slopes(width, 0.0);
  for (std::size_t n = 0; n < width; ++n)
    if (row_squares[n] > 0.0) slopes[n] = products[n] / row_squares[n];
  double squares = 0.0;
  for (std::uint64_t m = lookback; m < history.size(); ++m)
    for (std::size_t n = 0; n < width; ++n)
      if (scored(m, n)) {
        const double d = history[m][n] - node_means[n] - slopes[n] * (static_cast<double>(m) - row_means[n]);
        squares += d * d;
      }
  return std::sqrt(squares / count);
}

}  // namespace

GeoStResult<PerOriginInSampleErrors> per_origin_in_sample_errors(const TrainableGraphTransformerState& state,
                                                                 PaperGraphTransformerProfile profile,
                                                                 const Rows& windows, const Rows& history,
                                                                 const CsrAdjacency& graph,
                                                                 const GraphTemporalFrame& frame,
                                                                 std::uint64_t lookback,
                                                                 const ComputeBackendSelection& backend) {
  VL_ASSERT(windows.size() == history.size(), "in-sample windows and history have the same rows");
  PerOriginInSampleErrors out;
  double model_squares = 0.0, last_squares = 0.0;
  std::vector<double> node_sums;
  std::vector<std::uint64_t> node_cells;
  for (std::uint64_t m = lookback; m < history.size(); ++m) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const Rows pass = VL_TRY(rollout_forecast(state, profile,
                                              std::span<const std::vector<double>>(windows).subspan(m - lookback,
                                                                                                    lookback),
                                              graph, m - lookback, backend, std::nullopt));
    VL_ASSERT(!pass.empty(), "a per-origin pass forecasts at least one step");
    const std::vector<double>& last = windows[m - 1];
    const std::size_t width = std::min({pass[0].size(), last.size(), history[m].size()});
    if (node_sums.size() < width) {
      node_sums.resize(width, 0.0);
      node_cells.resize(width, 0);
    }
    for (std::size_t n = 0; n < width; ++n) {
      if (!per_origin_target_valid(frame, m, n)) continue;
      const double model = pass[0][n] + last[n] - history[m][n];
      const double naive = last[n] - history[m][n];
      model_squares += model * model;
      last_squares += naive * naive;
      node_sums[n] += history[m][n];
      ++node_cells[n];
      ++out.cells;
    }
  }
  if (out.cells == 0) return out;
  const double count = static_cast<double>(out.cells);
  out.model = std::sqrt(model_squares / count);
  out.last_value = std::sqrt(last_squares / count);
  // Each node about its own mean, so that the distance between the nodes'
  // levels, which no forecast has to travel, is no part of it.
  std::vector<double> node_means(node_sums.size(), 0.0);
  for (std::size_t n = 0; n < node_sums.size(); ++n)
    if (node_cells[n] > 0) node_means[n] = node_sums[n] / static_cast<double>(node_cells[n]);
  double sum = 0.0;
  for (std::size_t n = 0; n < node_sums.size(); ++n) sum += node_sums[n];
  const double mean = sum / count;
  double squares = 0.0, spread_squares = 0.0;
  for (std::uint64_t m = lookback; m < history.size(); ++m)
    for (std::size_t n = 0; n < std::min(node_means.size(), history[m].size()); ++n)
      if (node_cells[n] > 0 && per_origin_target_valid(frame, m, n)) {
        const double d = history[m][n] - node_means[n], s = history[m][n] - mean;
        squares += d * d;
        spread_squares += s * s;
      }
  out.own_deviation = std::sqrt(squares / count);
  out.spread = std::sqrt(spread_squares / count);
  out.line_deviation = std::min(node_line_deviation(history, frame, lookback, node_means, node_cells, count),
                                out.own_deviation);
  return out;
}

GeoStStatus refuse_diverged_in_sample_errors(const PerOriginInSampleErrors& e) {
  const double deviation = std::max(e.own_deviation, kDivergedOwnDeviationLimit * e.spread);
  // The floor reads each node about its own line: on a trend the last value
  // is nearly exact, and the trend's travel must not excuse an error.
  const double floor_deviation = std::max(e.line_deviation, kDivergedOwnDeviationLimit * e.spread);
  const double reference = std::max(e.last_value, kDivergedLastValueFloor * floor_deviation);
  if (e.cells == 0 || reference == 0.0) return {};
  const bool beyond_ratio = !(std::isfinite(e.model) && e.model <= kDivergedInSampleRatio * reference);
  // Where every last value is exact the ratio to it says nothing; the nodes'
  // own deviation, at least its limit, measures the error instead.
  if (beyond_ratio && e.last_value > 0.0)
    return invalid_frame(fmt::format(
        "graph transformer training diverged: its one-step in-sample RMSE is {:.3g} times the last value's "
        "(try a lower learning_rate)",
        e.model / e.last_value));
  // A series that turns at every step leaves the last value off by up to
  // twice its deviation, so a fit far worse than each node's mean must be
  // worse than the last value too.
  if (beyond_ratio ||
      (e.model > kDivergedOwnDeviationRatio * deviation && e.model > kDivergedTurnRatio * e.last_value))
    return invalid_frame(fmt::format(
        "graph transformer training diverged: its one-step in-sample RMSE is {:.3g} times its nodes' own "
        "deviation (try a lower learning_rate)",
        e.model / deviation));
  return {};
}

GeoStStatus refuse_diverged_per_origin_fit(const TrainableGraphTransformerState& state,
                                           PaperGraphTransformerProfile profile, const Rows& windows,
                                           const Rows& history, const CsrAdjacency& graph,
                                           const GraphTemporalFrame& frame, std::uint64_t lookback,
                                           const ComputeBackendSelection& backend) {
  const PerOriginInSampleErrors e =
      VL_TRY(per_origin_in_sample_errors(state, profile, windows, history, graph, frame, lookback, backend));
  return refuse_diverged_in_sample_errors(e);
}

}  // namespace venlora::geo_st
