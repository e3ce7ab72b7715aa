/*
 * Measures a graph forecast against the actual values and shows how its errors spread over steps,
 * nodes and hop distances. Sums gathers the errors of one step or one node, and a breadth-first
 * search from each source sorts the residuals by distance. hop_distances keeps the full matrix,
 * while the report reuses a single distance row and queue for its searches.
 */
#include "geo_st/graph/backtest_report.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// One breadth-first search from `source` into `dist` (N entries).
void hops_from(const CsrAdjacency& a, std::uint64_t source, std::vector<std::uint64_t>& dist,
               std::vector<std::uint64_t>& queue) {
  std::fill(dist.begin(), dist.end(), kUnreachableHops);
  dist[source] = 0;
  queue.clear();
  queue.push_back(source);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint64_t u = queue[head];
    for (std::uint64_t j = a.indptr[u]; j < a.indptr[u + 1]; ++j) {
      const std::uint64_t v = a.indices[j];
      // Unreached nodes hold a huge distance, so the first visit passes and later ones fail, which
      // queues each node at most once. With edges 0->1, 0->2 and 1->2, node 2 gets 1 from node 0
      // and refuses the 2 offered by node 1.
      if (dist[u] + 1 < dist[v]) {
        dist[v] = dist[u] + 1;
        queue.push_back(v);
      }
    }
  }
}

struct Sums {
  double abs = 0.0, sq = 0.0, actual = 0.0;
  void add(double p, double y) {
    const double e = p - y;
    abs += std::fabs(e);
    sq += e * e;
    actual += std::fabs(y);
  }
  // On all-zero actuals the undivided error sum, so a miss never scores as perfect.
  double wape() const { return actual > 0.0 ? abs / actual : abs; }
};

}  // namespace

std::vector<std::vector<std::uint64_t>> hop_distances(const CsrAdjacency& adjacency, std::uint64_t node_count) {
  VL_ASSERT(adjacency.node_count() >= node_count, "hop distances over more nodes than the adjacency holds");
  std::vector<std::vector<std::uint64_t>> out(node_count, std::vector<std::uint64_t>(node_count));
  std::vector<std::uint64_t> queue;
  for (std::uint64_t s = 0; s < node_count; ++s) hops_from(adjacency, s, out[s], queue);
  return out;
}

GraphBacktestReport build_graph_backtest_report(const Rows& predictions, const Rows& actual,
                                                const std::vector<std::string>& node_ids,
                                                const CsrAdjacency& adjacency) {
  const std::size_t n = node_ids.size();
  const std::size_t m = std::min(predictions.size(), actual.size());
  VL_ASSERT(adjacency.node_count() == n, "backtest adjacency must cover the node ids");
  // The loops by node and by distance index these rows up to n without a further bound check.
  for (std::size_t i = 0; i < m; ++i)
    VL_ASSERT(predictions[i].size() >= n && actual[i].size() >= n, "backtest rows must hold every node");
  GraphBacktestReport report;
  report.by_horizon.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t c = predictions[i].size();
    const std::size_t k = std::min(c, actual[i].size());
    Sums s;
    for (std::size_t j = 0; j < k; ++j) s.add(predictions[i][j], actual[i][j]);
    const double count = c == 0 ? 1.0 : static_cast<double>(c);
    // Errors of 3 and 4 on two actuals of 10 give mae 3.5, rmse sqrt(12.5) and wape 7 / 20 = 0.35.
    report.by_horizon.push_back({i + 1, s.abs / count, std::sqrt(s.sq / count), s.wape()});
  }
  report.by_node.reserve(n);
  // With no steps to compare, the divisor 1 yields zero errors instead of NaN.
  const double steps = m == 0 ? 1.0 : static_cast<double>(m);
  for (std::size_t v = 0; v < n; ++v) {
    Sums s;
    for (std::size_t i = 0; i < m; ++i) s.add(predictions[i][v], actual[i][v]);
    report.by_node.push_back({node_ids[v], s.abs / steps, std::sqrt(s.sq / steps), s.wape()});
  }
  // One search per source, pooled as it goes: the same sums, in the same
  // order, as over the whole distance matrix, in memory linear in N.
  std::vector<double> total(n, 0.0);
  std::vector<std::uint64_t> count(n, 0);
  std::vector<std::uint64_t> dist(n), queue;
  for (std::size_t s = 0; s < n; ++s) {
    hops_from(adjacency, s, dist, queue);
    for (std::size_t v = 0; v < n; ++v) {
      // A shortest path over n nodes has at most n - 1 edges, so this drops exactly the
      // unreachable nodes and keeps dist[v] a valid index into total and count.
      if (dist[v] >= n) continue;
      for (std::size_t i = 0; i < m; ++i) {
        // The residual of v is charged once for every source that reaches it; distance 0 therefore
        // pools each node's own errors.
        total[dist[v]] += std::fabs(predictions[i][v] - actual[i][v]);
        count[dist[v]] += 1;
      }
    }
  }
  // Distances that no pair has are left out, which also avoids a division by zero.
  for (std::size_t d = 0; d < n; ++d)
    if (count[d] > 0)
      report.graph_distance_residuals.push_back({d, total[d] / static_cast<double>(count[d]), count[d]});
  return report;
}

}  // namespace venlora::geo_st
