#pragma once
// The Graph WaveNet forecaster in closed form: per node, fixed gated
// features of dilated taps of a lookback window and their one-hop
// diffusions; one ridge read-out per forecast step over every window and
// node. Forecasts score the window that ends as many rows before the forecast
// row as the read-out was trained for, feeding forecasts back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/networks/configs.hpp"

namespace venlora::geo_st {

inline constexpr AcceleratorOperation kGraphWaveNetOperations[] = {AcceleratorOperation::Affine,
                                                                   AcceleratorOperation::CsrDiffusion};

struct GraphWaveNetForecaster {
  GraphWaveNetConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;  // row-normalised
  Rows weights;                           // one read-out of 4D + 3 per step
  std::vector<double> intercepts;
  Rows history;  // the standardised target, [time][node]
  double target_mean = 0.0;
  double target_scale = 1.0;

  static GeoStResult<GraphWaveNetForecaster> create(GraphWaveNetConfig config);

  // Replaces the fitted state; a failed fit leaves the record as it was.
  // Cells under a false target mask stay out of the standardisation, enter
  // the windows as the mean and give no equation as targets.
  // A mask that leaves no cell observed is refused.
  GeoStStatus fit(const GraphTemporalFrame& frame);
  GeoStResult<Rows> predict(std::uint64_t steps) const;
  // Root mean squared error of a forecast of as many steps as `actual` has rows.
  GeoStResult<double> score(const Rows& actual) const;

  bool fitted() const { return !weights.empty() && adjacency.has_value(); }
  const std::string& backend() const { return config.backend.selected; }
};

// The check of a record read from JSON: a fitted one must hold what
// prediction relies on, refused with the error predict would give; an
// unfitted one is taken as it is, as the constructor and fit would take it.
GeoStStatus check_read_graph_wavenet(const GraphWaveNetForecaster& model);

// The features of one window of L rows (oldest first), node-major, 4D + 3 per
// node: the latest value, its diffusion, 1, then per dilation level the gate,
// the tap, its diffusion and its one-step change.
GeoStResult<std::vector<double>> graph_wavenet_window_features(const GraphWaveNetConfig& config,
                                                               std::span<const std::vector<double>> window,
                                                               const CsrAdjacency& adjacency);

// Root mean squared error between forecast rows and actual rows of equal widths.
GeoStResult<double> rows_rmse(const Rows& predicted, const Rows& actual);

}  // namespace venlora::geo_st
