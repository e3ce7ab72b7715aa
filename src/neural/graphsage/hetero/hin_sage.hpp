#pragma once
// HinSAGE: typed nodes, relations declared as (source type, relation, target
// type) triples, every edge checked against its relation's triple, optional
// per-relation caps on the neighbours kept (the smallest ids), and an inner
// heterogeneous encoder with one relation per triple that does the learning.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "neural/error.hpp"
#include "neural/graphsage/config.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/records/artifact.hpp"

namespace venlora::neural::graphsage {

struct HinSageGraph {
  std::vector<std::uint64_t> node_types;
  std::vector<EdgeTypeTriple> edge_type_triples;
  std::vector<HeteroTypedEdge> edges;
  std::uint64_t node_count = 0;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;

  // Without caps every edge is a neighbour and a positive; with caps each
  // node keeps, per relation, the first cap of its sorted targets, and the
  // kept edges, in (source, relation, target) order, become the positives.
  NeuralResult<HeteroGraph> to_hetero_graph(std::span<const std::uint64_t> neighbor_samples) const;
};

// What build_hinsage_graph checks of the types and relations alone: the
// counts positive and one triple per relation, then each triple's node types
// and relation id in range. Loading an encoder or predictor checks the same.
NeuralStatus check_hinsage_counts(std::uint64_t node_type_count, std::uint64_t relation_count,
                                  std::span<const EdgeTypeTriple> edge_type_triples);
NeuralStatus check_hinsage_triples(std::uint64_t node_type_count, std::uint64_t relation_count,
                                   std::span<const EdgeTypeTriple> edge_type_triples);

NeuralResult<HinSageGraph> build_hinsage_graph(std::vector<std::uint64_t> node_types, std::uint64_t node_type_count,
                                               std::uint64_t relation_count,
                                               std::vector<EdgeTypeTriple> edge_type_triples,
                                               std::vector<HeteroTypedEdge> edges);

using NodePair = std::pair<std::uint64_t, std::uint64_t>;

struct HinSageEncoder {
  HinSageConfig config;
  std::vector<EdgeTypeTriple> edge_type_triples;
  HeteroGraphSageEncoder inner;
  std::uint64_t node_type_count = 0;
  std::uint64_t relation_count = 0;

  static NeuralResult<HinSageEncoder> initialize(HinSageConfig config, std::uint64_t input_dim,
                                                 std::uint64_t node_type_count,
                                                 std::vector<EdgeTypeTriple> edge_type_triples);

  bool is_fitted() const { return inner.is_fitted(); }
  // A graph's (or a predictor's) types and relations against the encoder's.
  NeuralStatus check_types(std::uint64_t node_type_count, std::uint64_t relation_count,
                           std::span<const EdgeTypeTriple> edge_type_triples) const;
  NeuralStatus check_graph(const HinSageGraph& graph) const;
  NeuralResult<Rows> train(const HinSageGraph& graph, const Rows& rows);
  NeuralResult<Rows> encode_graph(const HinSageGraph& graph, const Rows& rows) const;
  NeuralResult<Rows> encode(const Rows& rows) const { return inner.encode(rows); }

  // Per pair (a, b): e_a, e_b, |e_a - e_b|, e_a * e_b. Reads no encoder state.
  static NeuralResult<Rows> link_embeddings(const Rows& embeddings, std::span<const NodePair> pairs);

  GraphSageEncoderArtifact to_artifact() const;
  static NeuralResult<HinSageEncoder> from_artifact(GraphSageEncoderArtifact artifact);
};

}  // namespace venlora::neural::graphsage
