#pragma once
// The STAEformer forecaster in closed form: per node, seeded temporal
// attention read-outs of its own lookback series and of its neighbour
// aggregate's, with fixed spatial weights per head; one ridge read-out per
// forecast step over every window and node, forecasts as for Graph WaveNet.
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

inline constexpr AcceleratorOperation kSTAEformerOperations[] = {AcceleratorOperation::Affine,
                                                                 AcceleratorOperation::CsrDiffusion};

// The head vectors' starting states.
inline constexpr std::uint64_t kSTAEformerQuerySeed = 0x94D049BB133111EBull;
inline constexpr std::uint64_t kSTAEformerKeySeed = 0x2545F4914F6CDD1Dull;

struct STAEformerForecaster {
  STAEformerConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;  // row-normalised
  Rows weights;                           // one read-out of 2H + 3 per step
  std::vector<double> intercepts;
  Rows temporal_queries;  // H rows of L
  Rows temporal_keys;     // H rows of L
  std::vector<double> spatial_weights;
  Rows history;  // the standardised target, [time][node]
  double target_mean = 0.0;
  double target_scale = 1.0;

  static GeoStResult<STAEformerForecaster> create(STAEformerConfig config);

  // Replaces the fitted state, head vectors included, only when it succeeds.
  // Cells under a false target mask stay out of the standardisation, enter
  // the windows as the mean and give no equation as targets.
  // A mask that leaves no cell observed is refused.
  GeoStStatus fit(const GraphTemporalFrame& frame);
  GeoStResult<Rows> predict(std::uint64_t steps) const;
  GeoStResult<double> score(const Rows& actual) const;

  bool fitted() const { return !weights.empty() && adjacency.has_value(); }
  const std::string& backend() const { return config.backend.selected; }
};

// The check of a record read from JSON: a fitted one must hold what
// prediction relies on, refused with the error predict would give; an
// unfitted one is taken as it is, as the constructor and fit would take it.
GeoStStatus check_read_staeformer(const STAEformerForecaster& model);

// Softmax-weighted sum of the series under scores tanh(q[t] s[t] + k[t]),
// over the shortest of the three; the exponentials' sum floored at 1e-12.
double attention_readout(std::span<const double> series, std::span<const double> query, std::span<const double> key);

// The features of one window, node-major, 2H + 3 per node, with the given
// head vectors and adjacency.
GeoStResult<std::vector<double>> staeformer_window_features(const STAEformerConfig& config, const Rows& queries,
                                                            const Rows& keys, std::span<const double> spatial,
                                                            std::span<const std::vector<double>> window,
                                                            const CsrAdjacency& adjacency);

}  // namespace venlora::geo_st
