#pragma once
// The DCRNN forecaster in closed form: forward and reverse diffusion powers
// of each input row feed a recurrent state per node through fixed seeded
// matrices; one ridge read-out per forecast step is learned over every node
// and origin, on teacher-forced roll-outs of the state. Predictions roll the
// state forward on the model's own forecasts, clamped to the history's range.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backtest_report.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/networks/configs.hpp"

namespace venlora::geo_st {

inline constexpr AcceleratorOperation kDcrnnOperations[] = {
    AcceleratorOperation::Affine, AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Dense};

// The fixed matrices' starting states.
inline constexpr std::uint64_t kDcrnnEncoderSeed = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kDcrnnRecurrentSeed = 0xBF58476D1CE4E5B9ull;

struct DcrnnForecaster {
  DcrnnConfig config;
  std::vector<std::string> node_ids;
  std::string frequency;
  std::uint64_t horizon = 0;
  std::optional<CsrAdjacency> adjacency;          // forward operator, row-normalised
  std::optional<CsrAdjacency> reverse_adjacency;  // the transpose, row-normalised
  Rows weights;                                   // one read-out of 2K + 2 + H per step
  std::vector<double> intercepts;
  Rows encoder_weights;    // H rows of 2K + 2
  Rows recurrent_weights;  // H rows of H
  Rows history;            // the standardised target, [time][node]
  double target_mean = 0.0;
  double target_scale = 1.0;

  // An unfitted record, or the first configuration rule that fails.
  static GeoStResult<DcrnnForecaster> create(DcrnnConfig config);

  // Replaces the fitted state; a failed fit leaves the record as it was.
  // Cells under a false target mask stay out of the standardisation, enter
  // the inputs as the mean and give no equation as targets.
  // A mask that leaves no cell observed is refused.
  GeoStStatus fit(const GraphTemporalFrame& frame);
  // `steps` rows of per-node values in the target's units.
  GeoStResult<Rows> predict(std::uint64_t steps) const;
  // A fresh model of this configuration fitted on the first `train_size`
  // steps of `frame`, scored on the frame's next `horizon` steps.
  GeoStResult<GraphBacktestReport> backtest(const GraphTemporalFrame& frame, std::uint64_t train_size) const;

  bool fitted() const;
  const std::string& backend() const { return config.backend.selected; }
};

// The check of a record read from JSON: a fitted one must hold what
// prediction relies on, refused with the error predict would give; an
// unfitted one is taken as it is, as the constructor and fit would take it.
GeoStStatus check_read_dcrnn(const DcrnnForecaster& model);

// The mean of the linear teacher-forcing schedule over the epochs, clamped
// to [0, 1] (NaN stays NaN).
double dcrnn_teacher_forcing_ratio(const DcrnnConfig& config);

// The diffusion features of one input row, node-major: x, F^1 x .. F^K x,
// R^1 x .. R^K x, 1 for each node.
GeoStResult<std::vector<double>> dcrnn_diffusion_features(const DcrnnForecaster& model,
                                                          std::span<const double> x);

}  // namespace venlora::geo_st
