#pragma once
// The propagation-delay graph forecaster: one linear equation shared by every
// node,
//   next value of i = c0 + c1 * current value of i + c2 * delayed graph signal of i,
// fitted by ridge normal equations on the standardised target and rolled
// forward one step at a time on its own forecasts. The record holds the
// configuration and the fitted state; a record read from JSON is checked
// before it is used.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/networks/configs.hpp"
#include "geo_st/networks/delay_signal.hpp"

namespace venlora::geo_st {

// The operations a propagation-delay model's backend must implement.
inline constexpr AcceleratorOperation kDelayAwareOperations[] = {AcceleratorOperation::CsrDiffusion,
                                                                 AcceleratorOperation::Affine};

struct EdgeDelaySensitivity {
  double graph_signal_coefficient = 0.0;
  // (delay, number of edges), ascending by delay.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> delay_counts;
};

struct DelayAwareGraphTransformer {
  DelayAwareGraphConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::vector<Edge> edges;
  std::vector<double> edge_weights;
  // [c0, c1, c2] once fitted; empty before.
  std::vector<double> coefficients;
  Rows history;  // the standardised target, [time][node]
  double target_mean = 0.0;
  double target_scale = 1.0;

  // An unfitted record, or the first configuration rule that fails.
  static GeoStResult<DelayAwareGraphTransformer> create(DelayAwareGraphConfig config);

  // Replaces the fitted state; a failed fit leaves the record as it was.
  // Cells under a false target mask are left out of the standardisation and
  // of the equations' targets, and enter the inputs as the mean.
  // A mask that leaves no cell observed is refused.
  GeoStStatus fit(const GraphTemporalFrame& frame);
  // `steps` rows of per-node values in the target's units.
  GeoStResult<Rows> predict(std::uint64_t steps) const;
  // Root mean squared error of a forecast of as many steps as `actual` has rows.
  GeoStResult<double> score(const Rows& actual) const;
  EdgeDelaySensitivity edge_delay_sensitivity() const;
  const std::string& backend() const { return config.backend.selected; }
};

// The check of a record read from JSON: a fitted one must hold what
// prediction relies on, refused with the error predict would give; an
// unfitted one is taken as it is, as the constructor and fit would take it.
GeoStStatus check_read_delay_aware(const DelayAwareGraphTransformer& model);

// Forecasts beyond this many cells (the rows the forecast keeps and makes,
// times the nodes) are refused before anything is allocated.
inline constexpr std::uint64_t kMaxForecastCells = std::uint64_t{1} << 31;

}  // namespace venlora::geo_st
