/*
 * Validates typed graphs against their relation triples, turns them into the plain heterogeneous
 * graph the inner encoder learns from, and moves that encoder in and out of artifacts. A graph
 * passes build_hinsage_graph first; train and encode_graph then compare its type tables with the
 * encoder's, apply the neighbour caps in to_hetero_graph and hand the result to the inner encoder.
 * The key shared rule is that the triple at index r describes relation r, since edges look up
 * their triple by relation id. Link rows are built from finished embeddings alone.
 */
#include "neural/graphsage/hetero/hin_sage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::neural::graphsage {

namespace {

constexpr char kCapsLength[] = "neighbor_samples must be empty or have one entry per relation";
constexpr char kTripleOrder[] = "edge_type_triples relation ids must be zero-based and ordered";
constexpr char kTripleTypes[] = "edge_type_triples contain out-of-range node type ids";
// Link rows are four embedding widths each: refuse more floats than this
// before they are made.
constexpr std::uint64_t kMaxLinkValues = std::uint64_t{1} << 31;

// Copies every setting the inner encoder needs except neighbor_samples: caps are applied while the
// graph is converted, so the inner encoder just sees lists that are already cut. A setting the
// inner encoder should obey has to be copied here, as it trains from its own config.
HeteroGraphSageConfig inner_config(const HinSageConfig& c) {
  HeteroGraphSageConfig h;
  h.hidden_dims = c.hidden_dims;
  h.epochs = c.epochs;
  h.learning_rate = c.learning_rate;
  h.negative_samples = c.negative_samples;
  h.seed = c.seed;
  h.l2_regularization = c.l2_regularization;
  h.backend = c.backend;
  return h;
}

}  // namespace

// The size comparison is what lets build_hinsage_graph index the triples with any relation id
// below relation_count, so this runs before the edges are looked at.
NeuralStatus check_hinsage_counts(std::uint64_t node_type_count, std::uint64_t relation_count,
                                  std::span<const EdgeTypeTriple> edge_type_triples) {
  if (node_type_count == 0) return neural_error("node_type_count must be positive for a HinSAGE graph");
  if (relation_count == 0) return neural_error("relation_count must be positive for a hetero model");
  if (relation_count != edge_type_triples.size())
    return neural_error("edge_type_triples length must match relation_count");
  return {};
}

// Tests ranges only, not that triple i names relation i. That stricter rule is kept by initialize
// and from_artifact, and for graphs by the per-edge comparison.
NeuralStatus check_hinsage_triples(std::uint64_t node_type_count, std::uint64_t relation_count,
                                   std::span<const EdgeTypeTriple> edge_type_triples) {
  for (const EdgeTypeTriple& tr : edge_type_triples) {
    if (tr[0] >= node_type_count || tr[2] >= node_type_count) return neural_error(kTripleTypes);
    if (tr[1] >= relation_count)
      return neural_error(fmt::format("relation id {} exceeds relation count {}", tr[1], relation_count));
  }
  return {};
}

// Checks go from counts to node types to triples to edges, because the edge loop indexes both
// node_types and edge_type_triples and relies on the earlier results. The first failure is
// returned and no graph is made.
NeuralResult<HinSageGraph> build_hinsage_graph(std::vector<std::uint64_t> node_types, std::uint64_t node_type_count,
                                               std::uint64_t relation_count,
                                               std::vector<EdgeTypeTriple> edge_type_triples,
                                               std::vector<HeteroTypedEdge> edges) {
  if (node_types.empty()) return neural_error("node_types must be non-empty for a HinSAGE graph");
  VL_TRY(check_hinsage_counts(node_type_count, relation_count, edge_type_triples));
  for (std::uint64_t t : node_types)
    if (t >= node_type_count)
      return neural_error(fmt::format("node type id {} exceeds node_type_count {}", t, node_type_count));
  VL_TRY(check_hinsage_triples(node_type_count, relation_count, edge_type_triples));
  const std::uint64_t n = node_types.size();
  for (const HeteroTypedEdge& e : edges) {
    if (e.source >= n) return neural_error(fmt::format("node id {} exceeds graph size {}", e.source, n));
    if (e.target >= n) return neural_error(fmt::format("node id {} exceeds graph size {}", e.target, n));
    if (e.relation >= relation_count)
      return neural_error(fmt::format("relation id {} exceeds relation count {}", e.relation, relation_count));
    const EdgeTypeTriple& tr = edge_type_triples[e.relation];
    // With triple (0, 1, 2) at index 1, an edge of relation 1 must leave a node of type 0 and
    // enter a node of type 2. The middle comparison rejects an edge whose relation sits at an
    // index where the triple names another relation.
    if (tr[0] != node_types[e.source] || tr[1] != e.relation || tr[2] != node_types[e.target])
      return neural_error(fmt::format(
          "edge HeteroTypedEdge {{ source: {}, target: {}, relation: {} }} does not match relation type triple ({}, "
          "{}, {})",
          e.source, e.target, e.relation, tr[0], tr[1], tr[2]));
  }
  HinSageGraph g;
  g.node_count = n;
  g.node_types = std::move(node_types);
  g.edge_type_triples = std::move(edge_type_triples);
  g.edges = std::move(edges);
  g.node_type_count = node_type_count;
  g.relation_count = relation_count;
  return g;
}

// Caps are positional, entry r for relation r, and an empty span means no caps at all. No
// randomness is involved, so the same graph and caps give the same neighbours in training and in
// encoding.
NeuralResult<HeteroGraph> HinSageGraph::to_hetero_graph(std::span<const std::uint64_t> neighbor_samples) const {
  if (neighbor_samples.empty()) return build_heterogeneous_graph(node_count, relation_count, edges);
  if (neighbor_samples.size() != relation_count) return neural_error(kCapsLength);
  // The uncapped graph is built first because its per-node, per-relation lists are what the caps
  // cut; the second build then makes lists and edges agree on the kept set.
  auto full = VL_TRY(build_heterogeneous_graph(node_count, relation_count, edges));
  std::vector<HeteroTypedEdge> kept;
  for (std::uint64_t v = 0; v < node_count; ++v)
    for (std::uint64_t r = 0; r < relation_count; ++r) {
      const auto& list = full.neighbors[v][r];
      const std::uint64_t cap = neighbor_samples[r];
      // A cap of 0 means unlimited. For a list of 5 targets, cap 2 keeps 2, while caps 0 and 7
      // both keep 5.
      const std::size_t keep = cap > 0 && cap < list.size() ? static_cast<std::size_t>(cap) : list.size();
      for (std::size_t i = 0; i < keep; ++i) kept.push_back({v, list[i], r});
    }
  return build_heterogeneous_graph(node_count, relation_count, kept);
}

NeuralResult<HinSageEncoder> HinSageEncoder::initialize(HinSageConfig config, std::uint64_t input_dim,
                                                        std::uint64_t node_type_count,
                                                        std::vector<EdgeTypeTriple> edge_type_triples) {
  if (node_type_count == 0) return neural_error("node_type_count must be positive for a HinSAGE encoder");
  if (edge_type_triples.empty()) return neural_error("edge_type_triples must be non-empty for a HinSAGE encoder");
  for (std::size_t i = 0; i < edge_type_triples.size(); ++i) {
    const EdgeTypeTriple& tr = edge_type_triples[i];
    // Triples (0, 0, 1), (1, 1, 0) pass; in the reverse order the first one carries id 1 at index
    // 0 and is refused. This also rules out duplicate and missing ids.
    if (tr[1] != i) return neural_error(kTripleOrder);
    if (tr[0] >= node_type_count || tr[2] >= node_type_count) return neural_error(kTripleTypes);
  }
  for (std::uint64_t d : config.hidden_dims)
    if (d == 0) return neural_error("hidden_dims must contain only positive values");
  if (!config.neighbor_samples.empty() && config.neighbor_samples.size() != edge_type_triples.size())
    return neural_error(kCapsLength);
  // Must come before config and edge_type_triples are moved into the result, since it reads both.
  auto inner = VL_TRY(HeteroGraphSageEncoder::initialize(inner_config(config), input_dim, edge_type_triples.size()));
  HinSageEncoder e;
  e.config = std::move(config);
  e.relation_count = edge_type_triples.size();
  e.edge_type_triples = std::move(edge_type_triples);
  e.inner = std::move(inner);
  e.node_type_count = node_type_count;
  return e;
}

NeuralStatus HinSageEncoder::check_types(std::uint64_t types, std::uint64_t relations,
                                         std::span<const EdgeTypeTriple> triples) const {
  if (types != node_type_count) return neural_error("HinSAGE graph node_type_count does not match encoder");
  if (relations != relation_count) return neural_error("HinSAGE graph relation_count does not match encoder");
  // Order counts as well as content: the inner weights are held per relation index, so the same
  // triples in another order would pair edges with the wrong weights.
  if (!std::ranges::equal(triples, edge_type_triples))
    return neural_error("HinSAGE graph edge_type_triples do not match encoder");
  return {};
}

NeuralStatus HinSageEncoder::check_graph(const HinSageGraph& graph) const {
  return check_types(graph.node_type_count, graph.relation_count, graph.edge_type_triples);
}

// Updates the inner encoder in place. The positives are the edges left after the caps, so a cut
// edge counts neither as a neighbour nor as a positive.
NeuralResult<Rows> HinSageEncoder::train(const HinSageGraph& graph, const Rows& rows) {
  VL_TRY(check_graph(graph));
  auto hetero = VL_TRY(graph.to_hetero_graph(config.neighbor_samples));
  return inner.train(hetero, rows);
}

// Applies the caps used in training, so the neighbour means are formed by the same selection rule.
NeuralResult<Rows> HinSageEncoder::encode_graph(const HinSageGraph& graph, const Rows& rows) const {
  VL_TRY(check_graph(graph));
  auto hetero = VL_TRY(graph.to_hetero_graph(config.neighbor_samples));
  return inner.encode_graph(hetero, rows);
}

NeuralResult<Rows> HinSageEncoder::link_embeddings(const Rows& embeddings, std::span<const NodePair> pairs) {
  if (embeddings.empty() || embeddings.front().empty())
    return neural_error("embeddings must be non-empty with positive width");
  const std::size_t width = embeddings.front().size();
  for (const auto& row : embeddings)
    if (row.size() != width) return neural_error("embedding rows must have consistent width");
  const std::uint64_t n = embeddings.size();
  // Dividing the limit avoids a product that could overflow, and the divisor is nonzero because an
  // empty first row was refused above. At width 128 a row has 512 values, so at most 4194304 pairs
  // pass.
  if (pairs.size() > kMaxLinkValues / (4 * width))
    return neural_error(fmt::format("{} link rows of {} values exceed the {} values a call may return", pairs.size(),
                                    4 * width, kMaxLinkValues));
  return parallel::try_map(
      pairs.size(),
      [&](std::size_t i) -> NeuralResult<std::vector<float>> {
        const auto [a, b] = pairs[i];
        if (a >= n) return neural_error(fmt::format("node id {} exceeds graph size {}", a, n));
        if (b >= n) return neural_error(fmt::format("node id {} exceeds graph size {}", b, n));
        const auto& ea = embeddings[a];
        const auto& eb = embeddings[b];
        std::vector<float> row;
        row.reserve(4 * width);
        row.insert(row.end(), ea.begin(), ea.end());
        row.insert(row.end(), eb.begin(), eb.end());
        // For e_a = (1, 2) and e_b = (3, -1) the row is 1, 2, 3, -1, 2, 3, 3, -2. Swapping the
        // pair exchanges the first two blocks and leaves the last two unchanged.
        for (std::size_t k = 0; k < width; ++k) row.push_back(std::fabs(ea[k] - eb[k]));
        for (std::size_t k = 0; k < width; ++k) row.push_back(ea[k] * eb[k]);
        return row;
      },
      256);
}

GraphSageEncoderArtifact HinSageEncoder::to_artifact() const {
  GraphSageEncoderArtifact a;
  // The initialiser is positional, so its order has to follow the record's field order. The caps
  // are written twice, alone and within config; from_artifact reads the ones in config.
  a.model.value = HinSageEncoderArtifact{inner.input_dim,     inner.output_dim,         node_type_count,
                                         relation_count,      edge_type_triples,        config.neighbor_samples,
                                         config,              inner.to_model_artifact()};
  return a;
}

NeuralResult<HinSageEncoder> HinSageEncoder::from_artifact(GraphSageEncoderArtifact artifact) {
  if (artifact.artifact_type != kArtifactType)
    return neural_error(fmt::format("unsupported artifact type {}", artifact.artifact_type));
  if (artifact.artifact_version != kArtifactVersion)
    return neural_error(fmt::format("unsupported artifact version {}", artifact.artifact_version));
  // The pointer refers into the artifact taken by value, which is why the members can be moved out
  // below.
  auto* model = std::get_if<HinSageEncoderArtifact>(&artifact.model.value);
  if (!model) return neural_error("artifact model kind is not hinsage");
  // The relations are the triples; a count edited apart from them would be
  // reported by the next fit and by the property in the meantime.
  if (model->relation_count != model->edge_type_triples.size())
    return neural_error("edge_type_triples length must match relation_count");
  VL_TRY(check_negative_samples(model->config.negative_samples));
  // The inner model stores its own config, and that is the one its training reads, so checking the
  // outer count alone would not cover it.
  VL_TRY(check_negative_samples(model->inner.config.negative_samples));
  // What every graph built for the encoder meets, then its caps and the inner
  // layers over that graph's relations (and over the inner model's own count,
  // which encoding bare rows uses).
  VL_TRY(check_hinsage_counts(model->node_type_count, model->relation_count, model->edge_type_triples));
  // Edges of relation r are held to triple r, which must say so: no edge of
  // a relation whose triple names another could ever be encoded.
  for (std::size_t i = 0; i < model->edge_type_triples.size(); ++i)
    if (model->edge_type_triples[i][1] != i) return neural_error(kTripleOrder);
  // After the order check the relation ids are already in range, so what this can still refuse
  // here is a node type id.
  VL_TRY(check_hinsage_triples(model->node_type_count, model->relation_count, model->edge_type_triples));
  if (!model->config.neighbor_samples.empty() && model->config.neighbor_samples.size() != model->relation_count)
    return neural_error(kCapsLength);
  VL_TRY(check_stored_hetero_layers(model->inner.input_dim, model->relation_count, model->inner.layers));
  VL_TRY(check_relation_blocks(model->inner.layers, model->inner.relation_count));
  HinSageEncoder e;
  // This conversion cannot report an error, so it has to stay behind every check above.
  e.inner = HeteroGraphSageEncoder::from_model_artifact(std::move(model->inner));
  e.config = std::move(model->config);
  e.edge_type_triples = std::move(model->edge_type_triples);
  e.node_type_count = model->node_type_count;
  e.relation_count = model->relation_count;
  return e;
}

}  // namespace venlora::neural::graphsage
