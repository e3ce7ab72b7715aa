#pragma once
// The encoder settings among the constructor arguments of a graph model, in
// signature order. The encoder, regressor and link-predictor roles of one
// model take the same leading arguments; each role reads these fields, then
// its own (a head's settings, backend).
#include <concepts>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "neural/graphsage/config.hpp"
#include "neural/graphsage/hetero/hin_sage.hpp"
#include "neural/node2vec/config.hpp"
#include "py/graph/convert.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/sequences.hpp"

namespace venlora::py::encoder_args {

namespace gs = neural::graphsage;

// The list settings whose argument defaults to None: read aside and moved
// into the settings only when given, so absence keeps the default.
struct Lists {
  std::optional<std::vector<std::uint64_t>> hidden_dims, neighbor_samples;

  template <class Config>
  void settle(Config& c) {
    if constexpr (requires { c.hidden_dims; })
      if (hidden_dims) c.hidden_dims = std::move(*hidden_dims);
    if constexpr (requires { c.neighbor_samples; })
      if (neighbor_samples) c.neighbor_samples = std::move(*neighbor_samples);
  }
};

template <class A>
auto graph_sage(std::uint64_t& input_dim, gs::GraphSageConfig& c, Lists& l) {
  return std::tuple{Into{A::input_dim, to_u64, input_dim}, Into{A::hidden_dims, to_u64_vector, l.hidden_dims},
                    Into{A::epochs, to_u64, c.epochs}, Into{A::learning_rate, to_f32, c.learning_rate},
                    Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::seed, to_u64, c.seed},
                    Into{A::add_self_loop, to_bool, c.add_self_loop},
                    Into{A::l2_regularization, to_f32, c.l2_regularization}};
}

template <class A>
auto hetero_graph_sage(std::uint64_t& input_dim, std::uint64_t& relation_count, gs::HeteroGraphSageConfig& c,
                       Lists& l) {
  return std::tuple{Into{A::input_dim, to_u64, input_dim}, Into{A::relation_count, to_u64, relation_count},
                    Into{A::hidden_dims, to_u64_vector, l.hidden_dims}, Into{A::epochs, to_u64, c.epochs},
                    Into{A::learning_rate, to_f32, c.learning_rate},
                    Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::seed, to_u64, c.seed},
                    Into{A::l2_regularization, to_f32, c.l2_regularization}};
}

template <class A>
auto hin_sage(std::uint64_t& input_dim, std::uint64_t& node_type_count, std::vector<gs::EdgeTypeTriple>& triples,
              gs::HinSageConfig& c, Lists& l) {
  return std::tuple{Into{A::input_dim, to_u64, input_dim}, Into{A::node_type_count, to_u64, node_type_count},
                    Into{A::edge_type_triples, to_triple_list, triples},
                    Into{A::hidden_dims, to_u64_vector, l.hidden_dims}, Into{A::epochs, to_u64, c.epochs},
                    Into{A::learning_rate, to_f32, c.learning_rate},
                    Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::seed, to_u64, c.seed},
                    Into{A::l2_regularization, to_f32, c.l2_regularization},
                    Into{A::neighbor_samples, to_u64_vector, l.neighbor_samples}};
}

template <class A>
auto node2vec(neural::node2vec::Node2VecConfig& c) {
  return std::tuple{Into{A::dim, to_u64, c.dim}, Into{A::walk_length, to_u64, c.walk_length},
                    Into{A::walks_per_node, to_u64, c.walks_per_node}, Into{A::window_size, to_u64, c.window_size},
                    Into{A::epochs, to_u64, c.epochs}, Into{A::learning_rate, to_f32, c.learning_rate},
                    Into{A::min_learning_rate, to_f32, c.min_learning_rate},
                    Into{A::negative_samples, to_u64, c.negative_samples}, Into{A::p, to_f32, c.p},
                    Into{A::q, to_f32, c.q}, Into{A::seed, to_u64, c.seed},
                    Into{A::l2_regularization, to_f32, c.l2_regularization},
                    Into{A::normalize, to_bool, c.normalize}};
}

// The fields of a regressor or link-predictor record P: its settings and the
// sizes it keeps, chosen by the kind of its settings.
template <class A, class P>
auto of_record(P& p, Lists& l) {
  using Config = decltype(p.config);
  if constexpr (std::same_as<Config, gs::GraphSageConfig>)
    return graph_sage<A>(p.input_dim, p.config, l);
  else if constexpr (std::same_as<Config, gs::HeteroGraphSageConfig>)
    return hetero_graph_sage<A>(p.input_dim, p.relation_count, p.config, l);
  else if constexpr (std::same_as<Config, gs::HinSageConfig>)
    return hin_sage<A>(p.input_dim, p.node_type_count, p.edge_type_triples, p.config, l);
  else
    return node2vec<A>(p.config);
}

// Reads groups of fields in order, stopping at the first failure.
template <class... Groups>
PyResult<void> read(const Call& call, const Groups&... groups) {
  return std::apply([&](const auto&... f) { return call.read(f...); }, std::tuple_cat(groups...));
}

}  // namespace venlora::py::encoder_args
