#include "core/tree/graph/regularization.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/routing/backend.hpp"
#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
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

namespace {

// Whether every edge i -> j has a reverse j -> i of the same weight (parallel edges
// summed, to 1e-9 relative, so that weights summed in another order still count), which
// makes I + lambda L symmetric. Self-loops and zero weights do not enter L.
bool stored_symmetrically(const CsrGraph& g) {
  const std::uint64_t n = g.node_count;
  std::vector<std::uint64_t> tptr(n + 1, 0);
  auto counts = [&](std::uint64_t i, std::uint64_t k) { return g.weights[k] > 0.0 && g.indices[k] != i; };
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k)
      if (counts(i, k)) ++tptr[g.indices[k] + 1];
  for (std::uint64_t i = 0; i < n; ++i) tptr[i + 1] += tptr[i];
  // The transpose by a counting sort: each row lists its sources in ascending order.
  std::vector<std::pair<std::uint64_t, double>> reverse(tptr[n]);
  std::vector<std::uint64_t> cursor(tptr.begin(), tptr.end() - 1);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k)
      if (counts(i, k)) reverse[cursor[g.indices[k]]++] = {i, g.weights[k]};
  std::vector<std::pair<std::uint64_t, double>> row;
  for (std::uint64_t i = 0; i < n; ++i) {
    row.clear();
    for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k)
      if (counts(i, k)) row.emplace_back(g.indices[k], g.weights[k]);
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t a = 0, b = tptr[i];
    const std::size_t end = tptr[i + 1];
    while (a < row.size() || b < end) {
      const std::uint64_t j = b == end || (a < row.size() && row[a].first < reverse[b].first) ? row[a].first
                                                                                              : reverse[b].first;
      double out = 0.0, in = 0.0;
      for (; a < row.size() && row[a].first == j; ++a) out += row[a].second;
      for (; b < end && reverse[b].first == j; ++b) in += reverse[b].second;
      if (!(std::abs(out - in) <= 1e-9 * std::max(out, in))) return false;
    }
  }
  return true;
}

struct NeighbourSums {
  const CsrGraphWithDegrees& gd;
  const accelerator::BackendSelection* device;  // null on the CPU path
  std::vector<std::uint32_t> indptr32, indices32;
  std::vector<float> weights32, values32;
  // The power of two the edge weights went to the device scaled by (0 where
  // they lie inside single precision's range).
  int weight_exponent = 0;

  // s_i = sum of w_k v[target k], 64-bit on the CPU, single precision on the device.
  CoreResult<void> sums(std::span<const double> v, std::vector<double>& out) {
    const CsrGraph& g = gd.graph;
    if (device) {
      // Values beyond single precision's range go scaled by a power of two
      // (exact in double), and the sums linear in them come back scaled.
      const int exponent = accelerator::narrowing_exponent(v, accelerator::NarrowedUse::difference);
      values32.resize(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) values32[i] = static_cast<float>(std::ldexp(v[i], -exponent));
      auto diffused = accelerator::run_csr_diffusion(*device, indptr32, indices32, weights32, 1, values32);
      if (!diffused) return invalid_input(diffused.error().display());
      const int back = exponent + weight_exponent;
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::ldexp(static_cast<double>((*diffused)[i]), back);
      return {};
    }
    for (std::uint64_t i = 0; i < g.node_count; ++i) {
      double s = 0.0;
      for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k) s += g.weights[k] * v[g.indices[k]];
      out[i] = s;
    }
    return {};
  }

  // (L v)_i. On the CPU as sum of w_k (v_i - v[target k]): an edge stored both ways adds
  // exactly opposite terms at its ends, so the values' total is kept to rounding of the
  // node sums, and a self-loop adds nothing.
  CoreResult<void> laplacian(std::span<const double> v, std::vector<double>& out) {
    const CsrGraph& g = gd.graph;
    if (device) {
      VL_CHECK(sums(v, out));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = gd.degrees[i] * v[i] - out[i];
      return {};
    }
    for (std::uint64_t i = 0; i < g.node_count; ++i) {
      double s = 0.0;
      for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k) s += g.weights[k] * (v[i] - v[g.indices[k]]);
      out[i] = s;
    }
    return {};
  }
};

// The connected components of a symmetric graph through its weighted edges, numbered in
// the order of their first node.
std::vector<std::uint64_t> component_labels(const CsrGraph& g, std::uint64_t& count) {
  const std::uint64_t n = g.node_count;
  std::vector<std::uint64_t> parent(n);
  for (std::uint64_t i = 0; i < n; ++i) parent[i] = i;
  auto root = [&](std::uint64_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t k = g.indptr[i]; k < g.indptr[i + 1]; ++k)
      if (g.weights[k] > 0.0) {
        std::uint64_t a = root(i), b = root(g.indices[k]);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  std::vector<std::uint64_t> label(n);
  count = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t r = root(i);
    label[i] = r == i ? count++ : label[r];
  }
  return label;
}

// Conjugate-gradient steps on (M + lambda L) x = M y from x = y, M the diagonal of node
// weights (all 1 for the plain system), preconditioned by M, one run per connected
// component (its own step lengths), so a component smooths as it would alone. The
// residual lies in L's range, so it has zero total (held so per component against
// rounding), and each step's direction p, built from M^-1 times residuals, has sum M p
// of 0: each component keeps its total of M x, as the solution does. Each step
// minimises the distance to the solution in the norm of M + lambda L over the span of
// the steps so far, so that distance never grows, and a component whose M^-1 L has m
// distinct eigenvalues (a pair: 2, an evenly weighted star of equal weights: 3) is
// solved within m - 1 steps. The weighted-mean passes below instead agree on a level
// biased toward high-degree nodes, far from the solution's wherever lambda d is large,
// as it is on leaf graphs. The system is scaled by powers of two (exactly) so that no
// product over- or underflows. With M = 1 every product by M is exact, so these are the
// plain system's steps bit for bit.
CoreResult<std::vector<double>> conjugate_gradient_passes(double lambda, std::uint64_t iterations,
                                                          std::span<const double> y, std::span<const double> m,
                                                          NeighbourSums& op) {
  std::vector<double> x(y.begin(), y.end());
  double top = 0.0, degree = 0.0;
  for (double v : y) top = std::max(top, std::abs(v));
  for (double d : op.gd.degrees) degree = std::max(degree, d);
  if (top == 0.0 || degree == 0.0) return x;
  int ey = 0, el = 0, ed = 0;
  std::frexp(top, &ey);
  std::frexp(lambda, &el);
  std::frexp(degree, &ed);
  const int shift = std::max(0, el + ed + 1);
  const double c = std::ldexp(1.0, -shift), cl = std::ldexp(lambda, -shift);  // A = c (M + lambda L)
  for (double& v : x) v = std::ldexp(v, -ey);

  std::uint64_t parts = 0;
  const auto label = component_labels(op.gd.graph, parts);
  std::vector<double> size(parts, 0.0), rr(parts, 0.0), curvature(parts), alpha(parts), total(parts), next(parts);
  std::vector<char> active(parts, 0);
  for (std::uint64_t k : label) size[k] += 1.0;
  const std::size_t n = x.size();
  // Rounding in the node sums leaves the residual a total of its own, which would move
  // the component's level; the exact residual has none.
  auto centre = [&](std::vector<double>& v) {
    std::fill(total.begin(), total.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) total[label[i]] += v[i];
    for (std::size_t i = 0; i < n; ++i)
      if (active[label[i]]) v[i] -= total[label[i]] / size[label[i]];
  };
  auto settle = [&](std::vector<double>& into, std::span<const double> r, std::span<const double> z) {
    std::fill(into.begin(), into.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) into[label[i]] += r[i] * z[i];
  };

  // z = M^-1 r, the preconditioned residual; rr holds r'z per component.
  std::vector<double> r(n), z(n), p(n), ap(n);
  auto precondition = [&] {
    for (std::size_t i = 0; i < n; ++i) z[i] = r[i] / m[i];
  };
  VL_CHECK(op.laplacian(x, r));
  for (std::size_t i = 0; i < n; ++i) r[i] = -(cl * r[i]);
  for (std::uint64_t k = 0; k < parts; ++k) active[k] = size[k] > 1.0;
  centre(r);
  precondition();
  p = z;
  settle(rr, r, z);
  for (std::uint64_t it = 0; it < iterations; ++it) {
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    // A zero residual is the solution; a zero or non-finite curvature leaves nothing to
    // gain along p. Either ends the component's steps without a division.
    bool any = false;
    for (std::uint64_t k = 0; k < parts; ++k) {
      active[k] = active[k] && rr[k] > 0.0 && std::isfinite(rr[k]);
      any = any || active[k];
    }
    if (!any) break;
    VL_CHECK(op.laplacian(p, ap));
    std::fill(curvature.begin(), curvature.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      ap[i] = c * m[i] * p[i] + cl * ap[i];
      curvature[label[i]] += p[i] * ap[i];
    }
    for (std::uint64_t k = 0; k < parts; ++k) {
      active[k] = active[k] && curvature[k] > 0.0 && std::isfinite(curvature[k]);
      alpha[k] = active[k] ? rr[k] / curvature[k] : 0.0;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (active[label[i]]) {
        x[i] += alpha[label[i]] * p[i];
        r[i] -= alpha[label[i]] * ap[i];
      }
    centre(r);
    precondition();
    settle(next, r, z);
    for (std::size_t i = 0; i < n; ++i)
      if (active[label[i]]) p[i] = z[i] + (next[label[i]] / rr[label[i]]) * p[i];
    rr.swap(next);
  }
  for (double& v : x) v = std::ldexp(v, ey);
  return x;
}

// On a graph not stored symmetrically M + lambda L is not symmetric and conjugate
// gradients may move away from the solution; these passes take each value to a weighted
// mean of its input (weighing M), its current value and its neighbours' (an iteration
// matrix with non-negative entries and row sums below 1), so the largest distance to the
// solution never grows.
CoreResult<std::vector<double>> weighted_mean_passes(double lambda, std::uint64_t iterations,
                                                     std::span<const double> y, std::span<const double> m,
                                                     NeighbourSums& op) {
  std::vector<double> x(y.begin(), y.end());
  std::vector<double> sums(x.size()), next(x.size());
  for (std::uint64_t it = 0; it < iterations; ++it) {
    // A count of 1e9 would hold one boosting round for hours.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    VL_CHECK(op.sums(x, sums));
    for (std::size_t i = 0; i < x.size(); ++i) {
      double d = op.gd.degrees[i];
      next[i] = d <= 0.0 ? x[i] : (m[i] * y[i] + lambda * (d * x[i] + sums[i])) / (m[i] + 2.0 * lambda * d);
    }
    x.swap(next);
  }
  return x;
}

// Node weights over their mean, floored at 2^-52 so that M^-1 stays finite (a node
// that light pulls toward its own value by less than rounding would anyway); equal
// weights, zeros included, give exactly 1. The weights are scaled by their largest
// first, so that their total cannot overflow.
std::vector<double> relative_node_weights(std::span<const double> w) {
  std::vector<double> m(w.size(), 1.0);
  if (std::all_of(w.begin(), w.end(), [&](double v) { return v == w.front(); })) return m;
  const double top = *std::max_element(w.begin(), w.end());
  double total = 0.0;
  for (double v : w) total += v / top;
  const double mean = total / static_cast<double>(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) m[i] = std::max(w[i] / top / mean, 0x1p-52);
  return m;
}

CoreResult<std::vector<double>> smooth_weighted(double lambda, std::uint64_t iterations, std::span<const double> y,
                                                std::optional<std::span<const double>> node_weights,
                                                const CsrGraphWithDegrees& gd,
                                                const std::optional<std::string>& backend) {
  const CsrGraph& g = gd.graph;
  if (y.size() != g.node_count) return invalid_input("graph value count must match node_count");
  for (double v : y)
    if (!std::isfinite(v)) return invalid_input("graph values must be finite");
  if (!finite_non_negative(lambda)) return invalid_input("graph smoothing lambda must be finite and non-negative");
  if (node_weights) {
    if (node_weights->size() != g.node_count) return invalid_input("graph node weight count must match node_count");
    for (double w : *node_weights)
      if (!finite_non_negative(w)) return invalid_input("graph node weights must be finite and non-negative");
  }
  if (lambda == 0.0 || iterations == 0) return std::vector<double>(y.begin(), y.end());

  std::optional<std::string_view> name;
  if (backend) name = *backend;
  auto selection = accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::CsrDiffusion);
  if (!selection) return invalid_input(selection.error().display());
  std::uint64_t work = 0;
  const bool large = __builtin_mul_overflow(g.edge_count(), iterations, &work) || work > 16383;
  const bool offload = selection->selected != "cpu" && large;

  NeighbourSums op{gd, offload ? &*selection : nullptr, {}, {}, {}, {}};
  if (offload) {
    auto narrow = [](std::span<const std::uint64_t> in, std::vector<std::uint32_t>& out) {
      out.reserve(in.size());
      for (std::uint64_t v : in) {
        if (v > 4294967295ull) return false;
        out.push_back(static_cast<std::uint32_t>(v));
      }
      return true;
    };
    if (!narrow(g.indptr, op.indptr32) || !narrow(g.indices, op.indices32))
      return invalid_input("graph is too large for accelerator CSR indices");
    op.weight_exponent = accelerator::narrowing_exponent(g.weights, accelerator::NarrowedUse::product);
    op.weights32.reserve(g.weights.size());
    for (double w : g.weights) op.weights32.push_back(static_cast<float>(std::ldexp(w, -op.weight_exponent)));
  }
  const auto m = node_weights ? relative_node_weights(*node_weights) : std::vector<double>(y.size(), 1.0);
  // The device's neighbour sums are single precision, so values far from zero
  // against their spread would keep their level in place of the differences the
  // Laplacian takes. L annihilates a common level and every pass is a weighted
  // mean, so the level comes off in double and the smoothed values take it back.
  const double level = offload ? accelerator::narrowing_level(y, accelerator::NarrowedUse::difference) : 0.0;
  std::vector<double> shifted;
  if (level != 0.0) {
    shifted.reserve(y.size());
    for (double v : y) shifted.push_back(v - level);
    y = shifted;
  }
  // L annihilates a level held by each connected component too, and each
  // pass keeps it: components at levels of their own, which the common level
  // misses, take theirs off in double where it costs precision against their
  // own spread, and get it back after.
  std::vector<double> component_level;
  std::vector<std::uint64_t> component;
  if (offload) {
    std::uint64_t parts = 0;
    component = component_labels(g, parts);
    const std::vector<std::size_t> group_of(component.begin(), component.end());
    component_level = accelerator::narrowing_levels_by_group(y, group_of, parts, accelerator::NarrowedUse::difference);
    if (std::ranges::any_of(component_level, [](double l) { return l != 0.0; })) {
      std::vector<double> within(y.begin(), y.end());
      for (std::size_t i = 0; i < within.size(); ++i) within[i] -= component_level[component[i]];
      shifted = std::move(within);
      y = shifted;
    } else {
      component_level.clear();
    }
  }
  auto x = VL_TRY(stored_symmetrically(g) ? conjugate_gradient_passes(lambda, iterations, y, m, op)
                                          : weighted_mean_passes(lambda, iterations, y, m, op));
  if (!component_level.empty())
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += component_level[component[i]];
  if (level != 0.0)
    for (double& v : x) v += level;
  return x;
}

}  // namespace

CoreResult<std::vector<double>> smooth_graph_values(double lambda, std::uint64_t iterations, std::span<const double> y,
                                                    const CsrGraphWithDegrees& gd,
                                                    const std::optional<std::string>& backend) {
  return smooth_weighted(lambda, iterations, y, std::nullopt, gd, backend);
}

CoreResult<std::vector<double>> smooth_graph_values(double lambda, std::uint64_t iterations, std::span<const double> y,
                                                    std::span<const double> node_weights,
                                                    const CsrGraphWithDegrees& gd,
                                                    const std::optional<std::string>& backend) {
  return smooth_weighted(lambda, iterations, y, node_weights, gd, backend);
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
