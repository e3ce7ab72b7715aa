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
  std::vector<double> scored;
  for (std::uint64_t m = lookback; m < history.size(); ++m) {
    if (cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
    const Rows pass = VL_TRY(rollout_forecast(state, profile,
                                              std::span<const std::vector<double>>(windows).subspan(m - lookback,
                                                                                                    lookback),
                                              graph, m - lookback, backend, std::nullopt));
    VL_ASSERT(!pass.empty(), "a per-origin pass forecasts at least one step");
    const std::vector<double>& last = windows[m - 1];
    const std::size_t width = std::min({pass[0].size(), last.size(), history[m].size()});
    for (std::size_t n = 0; n < width; ++n) {
      if (!per_origin_target_valid(frame, m, n)) continue;
      const double model = pass[0][n] + last[n] - history[m][n];
      const double naive = last[n] - history[m][n];
      model_squares += model * model;
      last_squares += naive * naive;
      scored.push_back(history[m][n]);
      ++out.cells;
    }
  }
  if (out.cells == 0) return out;
  const double count = static_cast<double>(out.cells);
  out.model = std::sqrt(model_squares / count);
  out.last_value = std::sqrt(last_squares / count);
  double sum = 0.0;
  for (const double v : scored) sum += v;
  const double mean = sum / count;
  double squares = 0.0;
  for (const double v : scored) squares += (v - mean) * (v - mean);
  out.spread = std::sqrt(squares / count);
  return out;
}

GeoStStatus refuse_diverged_per_origin_fit(const TrainableGraphTransformerState& state,
                                           PaperGraphTransformerProfile profile, const Rows& windows,
                                           const Rows& history, const CsrAdjacency& graph,
                                           const GraphTemporalFrame& frame, std::uint64_t lookback,
                                           const ComputeBackendSelection& backend) {
  const PerOriginInSampleErrors e =
      VL_TRY(per_origin_in_sample_errors(state, profile, windows, history, graph, frame, lookback, backend));
  const double reference = std::max(e.last_value, kDivergedLastValueFloor * e.spread);
  if (std::isfinite(e.model) && (e.cells == 0 || reference == 0.0 || e.model <= kDivergedInSampleRatio * reference))
    return {};
  return invalid_frame(fmt::format(
      "graph transformer training diverged: its one-step in-sample RMSE is {:.3g} times the last value's "
      "(try a lower learning_rate)",
      e.model / e.last_value));
}

}  // namespace venlora::geo_st
