#pragma once
// The homogeneous GraphSAGE encoder: seeded initial weights, the layer-wise
// forward pass (neighbour mean, dense step over [own, mean], ReLU), encoding
// over a graph or over bare rows, and full-batch link training.
#include <cstdint>
#include <optional>
#include <vector>

#include "neural/error.hpp"
#include "neural/graphsage/config.hpp"
#include "neural/graphsage/graphs/graph.hpp"
#include "neural/graphsage/layer.hpp"
#include "neural/graphsage/records/artifact.hpp"

namespace venlora::neural::graphsage {

using Rows = std::vector<std::vector<float>>;

// Work at or above this many elements goes to the selected back end.
inline constexpr std::uint64_t kOffloadThreshold = 16384;

struct GraphSageLayerCache {
  Rows pre_activation;
  Rows neighbor_mean;
  Rows input;
};

struct GraphSageForwardCache {
  std::vector<Rows> activations;
  std::vector<GraphSageLayerCache> layer_caches;

  const Rows& embeddings() const;
};

struct GraphSageEncoder {
  GraphSageConfig config;
  std::vector<GraphSageLayer> layers;
  std::vector<float> loss_curve;
  std::optional<NeighborLists> training_neighbors;
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;

  static NeuralResult<GraphSageEncoder> initialize(GraphSageConfig config, std::uint64_t input_dim);

  bool is_fitted() const { return !loss_curve.empty(); }

  // "expected {} rows of features, got {}", then the first row of another width.
  NeuralStatus check_graph_rows(std::uint64_t node_count, const Rows& rows) const;
  NeuralStatus check_row_widths(const Rows& rows) const;

  NeuralResult<Rows> encode_graph(const HomogeneousGraph& graph, const Rows& rows) const;
  NeuralResult<Rows> encode(const Rows& rows) const;
  // Trains in place from the current weights and returns the embeddings of
  // the trained layers. Stops with kCancelledMessage when the run is asked
  // to stop (checked once per epoch).
  NeuralResult<Rows> train(const HomogeneousGraph& graph, const Rows& rows);

  // The artifact of the homogeneous kind; the training neighbours are not part of it.
  GraphSageEncoderArtifact to_artifact() const;
  // Checks the type, the version and the kind, then the layers as encoding
  // meets them (check_stored_layers), and takes the stored configuration,
  // layers and loss curve.
  static NeuralResult<GraphSageEncoder> from_artifact(GraphSageEncoderArtifact artifact);
};

// The forward pass over `rows` (keep_caches false drops what only training
// needs).
NeuralResult<GraphSageForwardCache> forward(const Rows& rows, const std::vector<GraphSageLayer>& layers,
                                            const NeighborLists& neighbors,
                                            const accelerator::BackendSelection& backend, bool keep_caches = true);

// Feature rows for a graph of node_count nodes: one a node, each input_dim
// wide (the first row of another width is named).
NeuralStatus check_feature_rows(std::uint64_t input_dim, std::uint64_t node_count, const Rows& rows);
NeuralStatus check_feature_widths(std::uint64_t input_dim, const Rows& rows);

// "negative_samples must be at most {}" above kMaxNegativeSamples.
NeuralStatus check_negative_samples(std::uint64_t negative_samples);

// A draw of the weight stream as a weight of a layer reading in_dim inputs.
float initial_weight(std::uint64_t z, std::uint64_t in_dim);
// The node a draw of the negative stream names among n > 0: z mod n, each
// node within 2^-64 of 1/n.
std::uint64_t negative_candidate(std::uint64_t z, std::uint64_t n);

}  // namespace venlora::neural::graphsage
