#pragma once
// Row graphs of boosted fits: CSR storage, smoothing over the graph Laplacian,
// and the roughness penalty of split gains.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.hpp"

namespace venlora::core {

struct CsrGraph {
  std::uint64_t node_count = 0;
  std::vector<std::uint64_t> indptr;
  std::vector<std::uint64_t> indices;
  std::vector<double> weights;

  static CoreResult<CsrGraph> try_new(std::uint64_t node_count, std::vector<std::uint64_t> indptr,
                                      std::vector<std::uint64_t> indices, std::vector<double> weights);
  static CoreResult<CsrGraph> from_edges(std::uint64_t node_count,
                                         std::span<const std::tuple<std::uint64_t, std::uint64_t, double>> edges);
  static CoreResult<std::pair<std::span<const std::uint64_t>, std::span<const double>>> neighbors(const CsrGraph& graph,
                                                                                                  std::uint64_t node);
  std::uint64_t edge_count() const { return indices.size(); }
};

struct CsrGraphWithDegrees {
  CsrGraph graph;
  std::vector<double> degrees;
};

double sum_node_edge_weights(const CsrGraph& graph, std::uint64_t node);
CsrGraphWithDegrees attach_weighted_degrees(CsrGraph graph);

// A fixed number of passes toward the solution of (I + lambda L) x = y from x = y:
// conjugate-gradient steps on a graph stored in both directions with equal weights
// (the values' total kept, the distance to the solution never growing), weighted-mean
// passes x' = (y + lambda (d x + W x)) / (1 + 2 lambda d) on any other graph, d the
// weighted degrees. Large graphs run their neighbour sums on the selected accelerator
// in single precision.
CoreResult<std::vector<double>> smooth_graph_values(double lambda, std::uint64_t iterations, std::span<const double> values,
                                                    const CsrGraphWithDegrees& graph,
                                                    const std::optional<std::string>& backend);
// The same passes toward the solution of (M + lambda L) x = M y, M the node weights
// divided by their mean (so that their unit does not matter), floored at 2^-52:
// a heavy node holds its value, a light one follows its neighbours. The
// conjugate-gradient steps are preconditioned by M and keep each joined group's
// total of M x; the weighted-mean passes are x' = (M y + lambda (d x + W x)) /
// (M + 2 lambda d). Equal weights are the system above, bit for bit.
CoreResult<std::vector<double>> smooth_graph_values(double lambda, std::uint64_t iterations, std::span<const double> values,
                                                    std::span<const double> node_weights,
                                                    const CsrGraphWithDegrees& graph,
                                                    const std::optional<std::string>& backend);
CoreResult<double> graph_laplacian_energy(const CsrGraphWithDegrees& graph, std::span<const double> values);
CoreResult<double> graph_laplacian_energy(const CsrGraph& graph, std::span<const double> values);

struct GraphSplitRegularization {
  CsrGraph graph;
  double lambda = 0.0;

  static CoreResult<void> validate(const GraphSplitRegularization& settings, std::uint64_t rows);
  static CoreResult<double> penalty(const GraphSplitRegularization& settings, std::span<const double> values);
};

struct GraphLeafSmoothing {
  CsrGraph graph;
  double lambda = 0.0;
  std::uint64_t iterations = 0;

  static CoreResult<GraphLeafSmoothing> create(CsrGraph graph, double lambda, std::uint64_t iterations);
  static CoreResult<void> validate(const GraphLeafSmoothing& settings, std::uint64_t rows);
  GraphLeafSmoothing clone() const { return *this; }
};

}  // namespace venlora::core
