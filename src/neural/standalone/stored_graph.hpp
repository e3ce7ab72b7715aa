#pragma once
// What the graph regressors and link predictors keep of their training graph
// and sizes, in and out of their stored forms: typed edges are stored as
// (source, target, relation) triples, pairs as they are. A record carries
// only the members its kind has.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "neural/graphsage/graphs/graph.hpp"
#include "neural/graphsage/graphs/hetero_graph.hpp"
#include "neural/graphsage/hetero/hin_sage.hpp"

namespace venlora::neural::standalone {

inline const std::vector<graphsage::Edge>& stored_edges(const std::vector<graphsage::Edge>& edges) { return edges; }
inline std::vector<std::array<std::uint64_t, 3>> stored_edges(const std::vector<graphsage::HeteroTypedEdge>& edges) {
  std::vector<std::array<std::uint64_t, 3>> out;
  out.reserve(edges.size());
  for (const auto& e : edges) out.push_back({e.source, e.target, e.relation});
  return out;
}

inline std::vector<graphsage::Edge> typed_edges(std::vector<graphsage::Edge> edges) { return edges; }
inline std::vector<graphsage::HeteroTypedEdge> typed_edges(const std::vector<std::array<std::uint64_t, 3>>& edges) {
  std::vector<graphsage::HeteroTypedEdge> out;
  out.reserve(edges.size());
  for (const auto& e : edges) out.push_back({e[0], e[1], e[2]});
  return out;
}

// The sizes and training graph of p into its stored form a.
template <class A, class P>
void store_graph(A& a, const P& p) {
  if constexpr (requires { p.input_dim; }) a.input_dim = p.input_dim;
  if constexpr (requires { p.relation_count; }) a.relation_count = p.relation_count;
  if constexpr (requires { p.node_type_count; }) {
    a.node_type_count = p.node_type_count;
    a.edge_type_triples = p.edge_type_triples;
    a.node_types = p.node_types;
  }
  if constexpr (requires { p.edges; }) a.edges = stored_edges(p.edges);
}

// The same back, taken over from a.
template <class P, class A>
void restore_graph(P& p, A& a) {
  if constexpr (requires { p.input_dim; }) p.input_dim = a.input_dim;
  if constexpr (requires { p.relation_count; }) p.relation_count = a.relation_count;
  if constexpr (requires { p.node_type_count; }) {
    p.node_type_count = a.node_type_count;
    p.edge_type_triples = std::move(a.edge_type_triples);
    p.node_types = std::move(a.node_types);
  }
  if constexpr (requires { p.edges; }) p.edges = typed_edges(std::move(a.edges));
}

// A restored training graph is one a prediction can be built over, checked
// when it is read with the graph builders' messages: HinSAGE's against its
// stored node types, as every prediction builds it; the others' ids inside
// the largest graph the back ends take, as a prediction over fewer feature
// rows than an id is refused anyway. A predictor never fitted stores none.
template <class P>
NeuralStatus check_restored_graph(const P& p) {
  if constexpr (requires { p.node_types; }) {
    if (p.node_types.empty() && p.edges.empty()) return {};
    VL_TRY(graphsage::build_hinsage_graph(p.node_types, p.node_type_count, p.edge_type_triples.size(),
                                          p.edge_type_triples, p.edges));
    return {};
  } else if constexpr (requires { p.relation_count; }) {
    return graphsage::check_heterogeneous_graph(graphsage::kMaxGraphNodes, p.relation_count, p.edges);
  } else if constexpr (requires { p.edges; }) {
    return graphsage::check_homogeneous_graph(graphsage::kMaxGraphNodes, p.edges);
  } else {
    return {};
  }
}

// A restored predictor's relations and node types are its encoder's: a
// prediction builds its graph from the predictor's and runs the encoder's
// layers over it, so the texts are that run's. A fit would start a fresh
// encoder from the predictor's sizes; a file whose two disagree is damaged.
template <class P>
NeuralStatus check_encoder_sizes(const P& p) {
  if constexpr (requires { p.node_types; }) {
    return p.encoder.check_types(p.node_type_count, p.edge_type_triples.size(), p.edge_type_triples);
  } else if constexpr (requires { p.relation_count; }) {
    VL_TRY(graphsage::check_stored_hetero_layers(p.encoder.input_dim, p.relation_count, p.encoder.layers));
    if (p.relation_count != p.encoder.relation_count) return neural_error(graphsage::kRelationMismatch);
    return {};
  } else {
    return {};
  }
}

}  // namespace venlora::neural::standalone
