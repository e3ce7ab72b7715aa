#include "core/tree/graph/regularization.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/routing/backend.hpp"
#include "accelerator/cpu/operations.hpp"
#include "support/cancel.hpp"

namespace venlora::core {

namespace {
bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }
}  // namespace

CoreResult<CsrGraph> CsrGraph::try_new(std::uint64_t node_count, std::vector<std::uint64_t> indptr,
                                       std::vector<std::uint64_t> indices, std::vector<double> weights) {
  if (node_count == 0) return invalid_input("graph must contain at least one node");
  if (indptr.size() != node_count + 1) return invalid_input("CSR indptr length must equal node_count + 1");
  if (indptr.front() != 0 || indptr.back() != indices.size())
    return invalid_input("CSR indptr must start at 0 and end at edge count");
  if (indices.size() != weights.size()) return invalid_input("CSR indices and weights must have the same length");
  for (std::size_t i = 1; i < indptr.size(); ++i)
    if (indptr[i] < indptr[i - 1]) return invalid_input("CSR indptr must be non-decreasing");
  for (std::uint64_t t : indices)
    if (t >= node_count) return invalid_input("CSR edge index out of node range");
  for (double w : weights)
    if (!finite_non_negative(w)) return invalid_input("CSR weights must be finite and non-negative");
  return CsrGraph{node_count, std::move(indptr), std::move(indices), std::move(weights)};
}

CoreResult<CsrGraph> CsrGraph::from_edges(std::uint64_t node_count,
                                          std::span<const std::tuple<std::uint64_t, std::uint64_t, double>> edges) {
  for (const auto& [s, t, w] : edges)
    if (!finite_non_negative(w) || s >= node_count || t >= node_count)
      return invalid_input("graph edges must reference valid nodes with finite non-negative weights");
  std::vector<std::vector<std::pair<std::uint64_t, double>>> lists(node_count);
  for (const auto& [s, t, w] : edges)
    if (w > 0.0) lists[s].emplace_back(t, w);
  std::vector<std::uint64_t> indptr{0}, indices;
  std::vector<double> weights;
  for (auto& list : lists) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, w] : list) {
      indices.push_back(t);
      weights.push_back(w);
    }
    indptr.push_back(indices.size());
  }
  if (node_count == 0) indptr.clear();
  return try_new(node_count, std::move(indptr), std::move(indices), std::move(weights));
}

CoreResult<std::pair<std::span<const std::uint64_t>, std::span<const double>>> CsrGraph::neighbors(const CsrGraph& g,
                                                                                                   std::uint64_t node) {
  if (node >= g.node_count) return invalid_input("node index out of graph range");
  std::uint64_t lo = g.indptr[node], hi = g.indptr[node + 1];
  return std::pair{std::span<const std::uint64_t>(g.indices).subspan(lo, hi - lo),
                   std::span<const double>(g.weights).subspan(lo, hi - lo)};
}

double sum_node_edge_weights(const CsrGraph& g, std::uint64_t node) {
  double s = 0.0;
  for (std::uint64_t k = g.indptr[node]; k < g.indptr[node + 1]; ++k) s += g.weights[k];
  return s;
}

CsrGraphWithDegrees attach_weighted_degrees(CsrGraph graph) {
  std::vector<double> degrees(graph.node_count);
  for (std::uint64_t i = 0; i < graph.node_count; ++i) degrees[i] = sum_node_edge_weights(graph, i);
  return {std::move(graph), std::move(degrees)};
}

CoreResult<std::vector<double>> smooth_graph_values(double lambda, std::uint64_t iterations, std::span<const double> y,
                                                    const CsrGraphWithDegrees& gd,
                                                    const std::optional<std::string>& backend) {
  const CsrGraph& g = gd.graph;
  if (y.size() != g.node_count) return invalid_input("graph value count must match node_count");
  for (double v : y)
    if (!std::isfinite(v)) return invalid_input("graph values must be finite");
  if (!finite_non_negative(lambda)) return invalid_input("graph smoothing lambda must be finite and non-negative");
  std::vector<double> x(y.begin(), y.end());
  if (lambda == 0.0 || iterations == 0) return x;

  std::optional<std::string_view> name;
  if (backend) name = *backend;
  auto selection = accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::CsrDiffusion);
  if (!selection) return invalid_input(selection.error().display());
  std::uint64_t work = 0;
  const bool large = __builtin_mul_overflow(g.edge_count(), iterations, &work) || work > 16383;
  const bool offload = selection->selected != "cpu" && large;

  std::vector<std::uint32_t> indptr32, indices32;
  std::vector<float> weights32;
  if (offload) {
    auto narrow = [](std::span<const std::uint64_t> in, std::vector<std::uint32_t>& out) {
      out.reserve(in.size());
      for (std::uint64_t v : in) {
        if (v > 4294967295ull) return false;
        out.push_back(static_cast<std::uint32_t>(v));
      }
      return true;
    };
    if (!narrow(g.indptr, indptr32) || !narrow(g.indices, indices32))
      return invalid_input("graph is too large for accelerator CSR indices");
    weights32.assign(g.weights.begin(), g.weights.end());
  }

  std::vector<double> sums(x.size()), next(x.size());
  std::vector<float> x32;
  for (std::uint64_t it = 0; it < iterations; ++it) {
    // A count of 1e9 would hold one boosting round for hours.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    if (offload) {
      x32.assign(x.begin(), x.end());
      auto diffused = accelerator::run_csr_diffusion(*selection, indptr32, indices32, weights32, 1, x32);
      if (!diffused) return invalid_input(diffused.error().display());
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = static_cast<double>((*diffused)[i]);
    } else {
      for (std::uint64_t i = 0; i < g.node_count; ++i) {
        double s = 0.0;
        for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k) s += g.weights[k] * x[g.indices[k]];
        sums[i] = s;
      }
    }
    // Splitting I + lambda L as (I + 2 lambda D) - lambda (D + W) makes each new value a
    // weighted mean of the input, the current value and its neighbours' values; on a
    // graph stored in both directions the iteration matrix has eigenvalues in [0, 1), so
    // the error never changes sign between passes. The plain Jacobi split
    // (I + lambda D) - lambda W has an eigenvalue near -lambda d / (1 + lambda d) on
    // bipartite graphs and swaps joined values once lambda d > 1.
    for (std::uint64_t i = 0; i < g.node_count; ++i) {
      double d = gd.degrees[i];
      next[i] = d <= 0.0 ? x[i] : (y[i] + lambda * (d * x[i] + sums[i])) / (1.0 + 2.0 * lambda * d);
    }
    x.swap(next);
  }
  return x;
}

CoreResult<double> graph_laplacian_energy(const CsrGraphWithDegrees& gd, std::span<const double> v) {
  return graph_laplacian_energy(gd.graph, v);
}

CoreResult<double> graph_laplacian_energy(const CsrGraph& g, std::span<const double> v) {
  if (v.size() != g.node_count) return invalid_input("graph value count must match node_count");
  for (double x : v)
    if (!std::isfinite(x)) return invalid_input("graph values must be finite");
  double e = 0.0;
  for (std::uint64_t i = 0; i < g.node_count; ++i)
    for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k) {
      double d = v[i] - v[g.indices[k]];
      e += g.weights[k] * (d * d);
    }
  return 0.5 * e;
}

CoreResult<void> GraphSplitRegularization::validate(const GraphSplitRegularization& s, std::uint64_t rows) {
  if (s.graph.node_count != rows)
    return invalid_input(fmt::format("graph split regularization node_count {} must match training row count {}",
                                     s.graph.node_count, rows));
  if (!finite_non_negative(s.lambda))
    return invalid_input("graph split regularization lambda must be finite and non-negative");
  return {};
}

CoreResult<double> GraphSplitRegularization::penalty(const GraphSplitRegularization& s, std::span<const double> values) {
  VL_CHECK(validate(s, values.size()));
  if (s.lambda == 0.0) return 0.0;
  double e = VL_TRY(graph_laplacian_energy(s.graph, values));
  return s.lambda * e;
}

CoreResult<GraphLeafSmoothing> GraphLeafSmoothing::create(CsrGraph graph, double lambda, std::uint64_t iterations) {
  if (!finite_non_negative(lambda)) return invalid_input("graph leaf smoothing lambda must be finite and non-negative");
  return GraphLeafSmoothing{std::move(graph), lambda, iterations};
}

CoreResult<void> GraphLeafSmoothing::validate(const GraphLeafSmoothing& s, std::uint64_t rows) {
  if (s.graph.node_count != rows)
    return invalid_input(fmt::format("graph leaf smoothing node_count {} must match training row count {}",
                                     s.graph.node_count, rows));
  if (!finite_non_negative(s.lambda)) return invalid_input("graph leaf smoothing lambda must be finite and non-negative");
  return {};
}

}  // namespace venlora::core
