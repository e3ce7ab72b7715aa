#pragma once
// The error report of a graph forecaster's single-split backtest: errors per
// forecast step, per node, and pooled by hop distance in the graph; and the
// all-pairs hop counts it is built on.
#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/graph/csr_adjacency.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

// The distance of a node that cannot be reached: 2^62 - 1.
inline constexpr std::uint64_t kUnreachableHops = (std::uint64_t{1} << 62) - 1;

struct HorizonErrorRow {
  std::uint64_t horizon = 0;  // from 1
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;
};

struct NodeErrorRow {
  std::string node_id;
  double mae = 0.0;
  double rmse = 0.0;
  double wape = 0.0;
};

struct DistanceResidualRow {
  std::uint64_t distance = 0;
  double mean_abs_residual = 0.0;
  std::uint64_t count = 0;
};

struct GraphBacktestReport {
  std::vector<HorizonErrorRow> by_horizon;
  std::vector<NodeErrorRow> by_node;
  std::vector<DistanceResidualRow> graph_distance_residuals;
};

// dist[s][v]: the fewest directed edges from s to v (0 for v = s), or
// kUnreachableHops. Weights are not read.
std::vector<std::vector<std::uint64_t>> hop_distances(const CsrAdjacency& adjacency, std::uint64_t node_count);

// Predictions and actual rows are [step][node]; the first min of their row
// counts are compared. Assumes rows of at least N values, N node ids and an
// adjacency valid for N nodes.
GraphBacktestReport build_graph_backtest_report(const Rows& predictions, const Rows& actual,
                                                const std::vector<std::string>& node_ids,
                                                const CsrAdjacency& adjacency);

}  // namespace venlora::geo_st
