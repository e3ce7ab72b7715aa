#pragma once
// One forward pass of the graph transformer recorded on a fresh tape: a
// window of T rows of N normalised node values to Hz forecast nodes per
// node. Nothing is computed outside the tape; the caller reads values, runs
// the reverse sweep or exports the tape.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/transformer/state/state.hpp"
#include "geo_st/transformer/tape/tape.hpp"

namespace venlora::geo_st {

// The frozen encoder's patch states of one window, [patch][node][unit] in
// single precision, flat.
struct PatchRepresentations {
  std::uint64_t patches = 0;
  std::uint64_t nodes = 0;
  std::uint64_t hidden = 0;
  std::vector<float> values;

  float at(std::uint64_t p, std::uint64_t n, std::uint64_t h) const { return values[(p * nodes + n) * hidden + h]; }
};

struct ForwardPassInputs {
  std::optional<std::uint64_t> masked_expert;
  PaperGraphTransformerProfile profile = PaperGraphTransformerProfile::GatedGraphTemporal;
  std::span<const std::vector<double>> window_rows;  // T rows of at least N values
  const CsrAdjacency* graph = nullptr;
  std::uint64_t origin = 0;
  // Read by the long/short fusion profile only.
  const PatchRepresentations* frozen_patch_cache = nullptr;
  std::optional<std::span<const std::vector<double>>> time_of_day;
  bool structure_only = false;
  bool training = false;
};

struct ForwardPassOutput {
  std::vector<NodeList> predictions;         // [node][step]
  std::vector<NodeList> gate_distributions;  // per node: temporal gates, then spatial gates
  ActivationTape tape{false};
  std::vector<NodeList> representations;     // [node][unit]
};

ForwardPassOutput record_forward_pass(const TrainableGraphTransformerState& state, const ForwardPassInputs& inputs);

// An upper bound of one pass's node count from the shapes, in floating
// point so that it cannot wrap.
double estimated_pass_nodes(const TrainableGraphTransformerState& state, PaperGraphTransformerProfile profile,
                            std::uint64_t window_rows, std::uint64_t edge_count);

// The graphon's logistic noise of node i, expert seed, target d and unit k.
double graphon_noise(std::uint64_t i, std::uint64_t d, std::uint64_t k, std::uint64_t expert, std::uint64_t steps);

}  // namespace venlora::geo_st
