#pragma once
// What changes the graph transformer's parameters: the accelerated
// scalar-graph step, the Adam update on its three paths and one supervised
// step on one forecast origin.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/transformer/state/state.hpp"
#include "geo_st/transformer/tape/tape.hpp"

namespace venlora::geo_st {

// The AdamW offload starts at this many parameters.
inline constexpr std::uint64_t kAcceleratedAdamParameters = 16384;

// Refuses a graph whose node or parameter indices do not fit in 32 bits.
GeoStStatus check_scalar_graph_size(std::uint64_t node_count, std::uint64_t parameter_count);

// Exports the tape, runs one evaluation, reverse pass and Adam step on the
// selected device and widens the updated vectors back; the loss before the
// update. The caller's vectors are untouched on failure.
GeoStResult<double> apply_scalar_graph_training_step(const ActivationTape& tape,
                                                     const ComputeBackendSelection& backend, std::uint64_t output,
                                                     std::vector<double>& parameters,
                                                     std::vector<double>& first_moment,
                                                     std::vector<double>& second_moment, std::uint64_t step,
                                                     double learning_rate, double weight_decay);

// Adam with the weight decay added to the gradient (beta1 0.9, beta2 0.999,
// eps 1e-8): segmented for shard rounds, on the device from 16,384
// parameters when one is selected, else on the CPU in f64.
GeoStStatus apply_adam_update(TrainableGraphTransformerState& state, std::span<const double> gradient,
                              double learning_rate, double weight_decay, const ComputeBackendSelection& backend);

struct SupervisedOriginStep {
  PaperGraphTransformerProfile profile;
  std::span<const std::vector<double>> window_rows;
  const CsrAdjacency* graph = nullptr;
  std::span<const std::vector<double>> targets;  // [step][node]
  std::optional<std::uint64_t> masked_expert;
  double learning_rate = 0.0;
  double weight_decay = 0.0;
  std::uint64_t origin = 0;
  const ComputeBackendSelection* backend = nullptr;
  // [step][node]: which target entries the loss scores; none, every one.
  const MaskRows* target_valid = nullptr;
};

// One forward pass in training mode, the mean squared error (with the
// routed mixture's load-balancing term) and one optimiser step; the loss.
GeoStResult<double> supervised_origin_step(TrainableGraphTransformerState& state, const SupervisedOriginStep& step);

// Appends the training loss to a recorded pass; the loss node. With
// `valid` ([step][node]) an entry it marks false has weight 0 and the mean
// runs over the entries it marks true.
NodeId append_supervised_loss(ActivationTape& tape, const TrainableGraphTransformerState& state,
                              PaperGraphTransformerProfile profile, const std::vector<NodeList>& predictions,
                              const std::vector<NodeList>& gates, std::span<const std::vector<double>> targets,
                              const MaskRows* valid = nullptr);

// Whether the per-origin loss scores target cell (t, n): observed (under
// no false target mask, not imputed) and owned, as the LSTTN loss decides.
bool per_origin_target_valid(const GraphTemporalFrame& frame, std::size_t t, std::size_t n);

// Whether any cell of the frame is left out by that rule.
bool frame_leaves_targets_out(const GraphTemporalFrame& frame);

// [t][node]: the node's last observed normalised value at or before t, or 0
// (the frame's mean) before its first; the base its change at t + 1 is
// learned and forecast from. Equal to `history` wherever the cell at t is
// observed.
Rows last_observed_rows(const GraphTemporalFrame& frame, const Rows& history);

}  // namespace venlora::geo_st
