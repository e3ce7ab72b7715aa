#pragma once
// The heterogeneous GraphSAGE encoder: one neighbour-weight block per relation
// beside the self block, per-relation neighbour means, one dense step over
// [own, mean of relation 0, ..., mean of relation R-1] and ReLU; encoding over
// a typed graph or over bare rows, and full-batch link training over all
// relations.
#include <cstdint>
#include <optional>
#include <vector>

#include "neural/error.hpp"
#include "neural/graphsage/config.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/graphs/hetero_graph.hpp"
#include "neural/graphsage/layer.hpp"
#include "neural/graphsage/propagation.hpp"
#include "neural/graphsage/records/artifact.hpp"

namespace venlora::neural::graphsage {

struct HeteroGraphSageLayerCache {
  Rows pre_activation;
  // Node-major: node v's mean of relation r is the in_dim floats at
  // (v * R + r) * in_dim.
  std::vector<float> relation_means;
  Rows input;
};

struct HeteroGraphSageForwardCache {
  std::vector<Rows> activations;
  std::vector<HeteroGraphSageLayerCache> layer_caches;

  const Rows& embeddings() const;
};

struct HeteroGraphSageEncoder {
  HeteroGraphSageConfig config;
  std::vector<HeteroGraphSageLayer> layers;
  std::vector<float> loss_curve;
  std::optional<RelationNeighborLists> training_neighbors;
  std::uint64_t input_dim = 0;
  std::uint64_t output_dim = 0;
  std::uint64_t relation_count = 0;

  // Every relation block of a layer is drawn before its self block.
  static NeuralResult<HeteroGraphSageEncoder> initialize(HeteroGraphSageConfig config, std::uint64_t input_dim,
                                                         std::uint64_t relation_count);

  bool is_fitted() const { return !loss_curve.empty(); }

  NeuralStatus check_graph_rows(std::uint64_t node_count, const Rows& rows) const;
  NeuralStatus check_row_widths(const Rows& rows) const;

  NeuralResult<Rows> encode_graph(const HeteroGraph& graph, const Rows& rows) const;
  NeuralResult<Rows> encode(const Rows& rows) const;
  // Trains in place from the current weights; stops with kCancelledMessage
  // when the run is asked to stop (checked once per epoch).
  NeuralResult<Rows> train(const HeteroGraph& graph, const Rows& rows);

  HeteroGraphSageEncoderArtifact to_model_artifact() const;
  GraphSageEncoderArtifact to_artifact() const;
  // Takes the stored record as it is; from_artifact checks its layers first.
  static HeteroGraphSageEncoder from_model_artifact(HeteroGraphSageEncoderArtifact model);
  static NeuralResult<HeteroGraphSageEncoder> from_artifact(GraphSageEncoderArtifact artifact);
};

inline constexpr char kRelationMismatch[] = "relation count must match hetero neighbor tensor";

// kRelationMismatch for a layer without one neighbour block per relation.
NeuralStatus check_relation_blocks(const std::vector<HeteroGraphSageLayer>& layers, std::uint64_t relations);

// The layers of a stored encoder as encoding over a graph of relation_count
// relations meets them, with the same texts: a relation count of 0, the blocks
// of every layer, then layer by layer what the dense kernel refuses of the
// parameters alone (a width of 0, a weight or bias that is not finite).
NeuralStatus check_stored_hetero_layers(std::uint64_t input_dim, std::uint64_t relation_count,
                                        const std::vector<HeteroGraphSageLayer>& layers);

// The number of relation lists the forward pass sees: node 0's.
std::uint64_t relation_lists_of(const RelationNeighborLists& neighbors);

NeuralResult<HeteroGraphSageForwardCache> hetero_forward(const Rows& rows,
                                                         const std::vector<HeteroGraphSageLayer>& layers,
                                                         const RelationNeighborLists& neighbors,
                                                         const accelerator::BackendSelection& backend,
                                                         bool keep_caches = true);

// The relation-major stacked CSR of the back-end path: row r * n + v holds
// neighbors[v][r] as columns r * n + u, each weighing 1 / deg.
NeuralResult<MeanCsr> stacked_relation_csr(const RelationNeighborLists& neighbors, std::uint64_t relations);
// R copies of rows, flattened block after block.
std::vector<float> stacked_copies(const Rows& rows, std::uint64_t relations);

}  // namespace venlora::neural::graphsage
