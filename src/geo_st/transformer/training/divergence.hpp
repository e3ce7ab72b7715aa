#pragma once
// The check that closes a per-origin fit. These profiles take plain Adam
// steps at a fixed rate; too high a rate for the data can leave them far
// off their own history with every parameter finite, and their forecasts
// then stay within any bound a forecast step can check. Their one-step
// fits of the history they trained on tell such a fit from a sound one.
#include <cstdint>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/state/state.hpp"

namespace venlora::geo_st {

// A fit is refused when its one-step in-sample RMSE exceeds this many times
// the last value's over the same cells. Sound fits, short and ten-epoch ones
// among them, stay within about 4 times; diverged ones reach 8 to thousands.
inline constexpr double kDivergedInSampleRatio = 6.0;
// The last value's RMSE counts as at least this fraction of the nodes' own
// deviation, so that where the last value is nearly exact (a flat stretch)
// an error small beside each node's own spread is not called divergence.
// Each node is measured about its own least-squares line over the scored
// rows: nodes at distant levels do not lift the floor, and neither does the
// travel of a trend, which the last value follows.
inline constexpr double kDivergedLastValueFloor = 0.1;
// A fit is refused, too, when its one-step in-sample RMSE exceeds this many
// times the nodes' own deviation about their own means and, at once,
// kDivergedTurnRatio times the last value's: forecasting every node's own
// mean, and the last value, would each do better. Sound fits stay within
// about 1.85 times the own deviation where they are worse than the last value.
inline constexpr double kDivergedOwnDeviationRatio = 2.0;
// On a series that turns at every step the last value is off by up to twice
// the own deviation, and a sound fit that follows it sits at twice that
// deviation too; one worse than the last value as well by this much is not
// sound (sound fits there stay within about 1.03 times it, runaway ones
// forecasting at 3 times the last value's and more from 1.24 on).
inline constexpr double kDivergedTurnRatio = 1.15;
// The nodes' own deviation counts as at least this share of the deviation of
// the scored values about one mean, so that near-constant nodes at distinct
// levels leave a sound fit the noise of its steps.
inline constexpr double kDivergedOwnDeviationLimit = 0.01;

struct PerOriginInSampleErrors {
  double model = 0.0;           // RMSE of the one-step fits
  double last_value = 0.0;      // RMSE of the last value
  double own_deviation = 0.0;   // each scored value about its node's mean, pooled over nodes
  double spread = 0.0;          // the scored values about one mean
  std::uint64_t cells = 0;      // cells scored
  double line_deviation = 0.0;  // about each node's least-squares line, pooled; at most own_deviation
};

// The one-step fits of rows `lookback` … T − 1 in normalised units, each
// pass reading `windows` (the rows training read) and adding its first
// step's changes to the window's last row, against `history` on the cells
// the per-origin loss scores; with the last value's errors over the same
// cells and the spread of those cells about their own node's mean and line.
GeoStResult<PerOriginInSampleErrors> per_origin_in_sample_errors(const TrainableGraphTransformerState& state,
                                                                 PaperGraphTransformerProfile profile,
                                                                 const Rows& windows, const Rows& history,
                                                                 const CsrAdjacency& graph,
                                                                 const GraphTemporalFrame& frame,
                                                                 std::uint64_t lookback,
                                                                 const ComputeBackendSelection& backend);

// Refuses in-sample errors beyond either bound (a non-finite one too),
// naming the ratio and the setting to lower. Where no cell is scored, or the
// scored values have no spread and every last value is exact, there is
// nothing to measure an error against, and nothing is refused.
GeoStStatus refuse_diverged_in_sample_errors(const PerOriginInSampleErrors& errors);

// The errors of a trained per-origin state, refused as above.
GeoStStatus refuse_diverged_per_origin_fit(const TrainableGraphTransformerState& state,
                                           PaperGraphTransformerProfile profile, const Rows& windows,
                                           const Rows& history, const CsrAdjacency& graph,
                                           const GraphTemporalFrame& frame, std::uint64_t lookback,
                                           const ComputeBackendSelection& backend);

}  // namespace venlora::geo_st
