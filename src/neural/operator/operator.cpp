/*
 * Validates a field, its coordinates, edges and forcing, averages each step over the graph, and
 * combines that average with momentum, coordinate and forcing terms. Predict is the entry: after
 * validation it sends all steps either through diffuse_batched, which builds a 32-bit adjacency
 * for the accelerator, or through diffuse_steps_cpu, which stays in double. Both return one row
 * per step and one value per node, so the update loop after them does not care which one ran.
 * Validation has to come first, because the later helpers read the first row and index by edge
 * ends without checking again.
 */
#include "neural/operator/operator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::graph_operator {

namespace {

// Row offsets and column indices of the adjacency are 32-bit, so node and entry counts are held to
// this limit.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kEdgeReferenceMessage = "edge source and target must reference field nodes";

bool all_finite(std::span<const double> row) {
  return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
}

// The field is checked first because its first row supplies the node count that the other checks
// compare with. An empty exogenous matrix means no forcing. A non-empty one must match the node
// width, but its number of steps is left free, and predict copes with the difference.
NeuralStatus validate_inputs(const FieldMatrix& field_values, const FieldMatrix& coordinates,
                             std::span<const OperatorEdge> edges, const FieldMatrix& exogenous_fields) {
  VL_TRY(validate_field_matrix(field_values, "field_values"));
  const std::size_t n = field_values.front().size();
  if (coordinates.size() != n) return neural_error("coordinates row count must match field node width");
  for (const auto& row : coordinates)
    if (row.size() < 2 || !all_finite(row)) return neural_error("coordinates must be finite with at least two columns");
  for (const auto& e : edges) {
    // diffuse_steps_cpu uses both ends as indices unchecked, so an edge out of range must stop
    // here.
    if (e.source >= n || e.target >= n) return neural_error(std::string(kEdgeReferenceMessage));
    if (!std::isfinite(e.weight)) return neural_error("edge weights must be finite");
  }
  if (!exogenous_fields.empty()) {
    VL_TRY(validate_field_matrix(exogenous_fields, "exogenous_fields"));
    if (exogenous_fields.front().size() != n)
      return neural_error("exogenous_fields node width must match field_values");
  }
  return {};
}

// Each node's sum of its diffusion weights, the self entry included, in
// double: (1 + sum of w) / max(1 + sum of |w|, 1) over its in-edges.
std::vector<double> operator_row_sums(std::size_t n, std::span<const OperatorEdge> edges) {
  std::vector<double> degree(n, 1.0), weight(n, 1.0);
  for (const auto& e : edges) {
    degree[e.target] += std::fabs(e.weight);
    weight[e.target] += e.weight;
  }
  for (std::size_t i = 0; i < n; ++i) weight[i] /= std::max(degree[i], 1.0);
  return weight;
}

// Every step through the one batched diffusion, widened back to doubles.
NeuralResult<FieldMatrix> diffuse_batched(const accelerator::BackendSelection& selection, const FieldMatrix& field,
                                          std::span<const OperatorEdge> edges) {
  const std::size_t n = field.front().size();
  auto adj = VL_TRY(build_operator_adjacency(n, edges));
  // A step whose values sit far from zero keeps in 32 bits only steps of
  // its level's size: where its mean exceeds 2^16 times the step's spread,
  // the mean comes off in double before rounding, and goes back on as the
  // mean times each row's sum of weights.
  std::vector<double> levels(field.size(), 0.0);
  for (std::size_t t = 0; t < field.size(); ++t) {
    double sum = 0.0;
    for (double v : field[t]) sum += v;
    const double mean = sum / static_cast<double>(n);
    // Against the nodes' median distance from the mean, so that one node far
    // from the rest cannot disarm it; a constant step counts as a level.
    if (accelerator::is_level_against_spread(field[t], mean)) levels[t] = mean;
  }
  // Values beyond single precision's range go scaled by one power of two,
  // which the diffusion, linear in them, carries back exactly.
  double largest = 0.0;
  for (std::size_t t = 0; t < field.size(); ++t)
    for (double v : field[t]) largest = std::max(largest, std::fabs(levels[t] == 0.0 ? v : v - levels[t]));
  // One exponent serves all steps, taken from the largest magnitude left after the levels are
  // removed, so a single ldexp per value undoes it later.
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
  std::vector<float> flat;
  flat.reserve(field.size() * n);
  for (std::size_t t = 0; t < field.size(); ++t)
    for (double v : field[t])
      flat.push_back(static_cast<float>(std::ldexp(levels[t] == 0.0 ? v : v - levels[t], -exponent)));
  auto out = VL_TRY(from_accelerator(
      accelerator::run_csr_diffusion(selection, adj.row_offsets, adj.columns, adj.values, 1, flat)));
  // The row sums are needed just to put a level back, so a field without one skips that pass over
  // the edges.
  const bool levelled = std::ranges::any_of(levels, [](double l) { return l != 0.0; });
  const std::vector<double> row_sums = levelled ? operator_row_sums(n, edges) : std::vector<double>{};
  FieldMatrix diffused(field.size());
  for (std::size_t t = 0; t < field.size(); ++t) {
    diffused[t].assign(out.begin() + static_cast<std::ptrdiff_t>(t * n),
                       out.begin() + static_cast<std::ptrdiff_t>((t + 1) * n));
    // The scaling is undone before the level returns, because the level was taken off before
    // scaling and is still in its original size.
    if (exponent != 0)
      for (double& v : diffused[t]) v = std::ldexp(v, exponent);
    // A level of 1000 on a node with one in-edge of weight 1 has row sum (1 + 1) / 2 = 1 and comes
    // back whole. With weight -1 the row sum is (1 - 1) / 2 = 0 and the level cancels, as it does
    // in the direct formula.
    if (levels[t] != 0.0)
      for (std::size_t i = 0; i < n; ++i) diffused[t][i] = levels[t] * row_sums[i] + diffused[t][i];
  }
  return diffused;
}

}  // namespace

// Groups the edges by target once with a counting sort, then reuses the groups for all steps. The
// field must have at least one row, since the node count comes from the first.
FieldMatrix diffuse_steps_cpu(const FieldMatrix& field, std::span<const OperatorEdge> edges) {
  const std::size_t n = field.front().size();
  // The in-edges of each node in edge order: every node then adds its terms
  // in the order of the edge list, as the edge-by-edge loop does.
  std::vector<std::size_t> offsets(n + 1, 0);
  // Counts go one slot up so that the running sum turns them into row starts. With three nodes and
  // edge targets 2, 0, 2 the counts {0, 1, 0, 2} become {0, 1, 1, 3}: node 0 owns entry 0, node 1
  // owns none and node 2 owns entries 1 and 2.
  for (const auto& e : edges) ++offsets[e.target + 1];
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<std::size_t> sources(edges.size());
  std::vector<double> weights(edges.size());
  // A separate cursor per node, because the offsets themselves are still needed as row bounds
  // below.
  std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
  for (const auto& e : edges) {
    const std::size_t k = next[e.target]++;
    sources[k] = e.source;
    weights[k] = e.weight;
  }
  // The divisor depends on the weights alone, so it is worked out once rather than per step. It
  // starts from 1 for the node's own value, and a node without in-edges therefore keeps its value.
  std::vector<double> divisor(n);
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 1.0;
    for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) degree = std::fabs(weights[k]) + degree;
    divisor[i] = std::max(degree, 1.0);
  }
  constexpr std::size_t kChunk = 4096;
  // Rounded up so the last, shorter chunk is counted. For 10000 nodes there are 3 chunks per step,
  // and job 5 is step 1, chunk 2, nodes 8192 to 9999.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  FieldMatrix diffused(field.size(), std::vector<double>(n));
  // Each job writes its own node range of one step and reads shared data that no longer changes,
  // so the jobs need no lock and their order does not matter.
  parallel::parallel_for(0, field.size() * chunks, [&](std::size_t job) {
    const std::size_t t = job / chunks, lo = (job % chunks) * kChunk, hi = std::min(n, lo + kChunk);
    const std::vector<double>& v = field[t];
    for (std::size_t i = lo; i < hi; ++i) {
      double acc = v[i];
      // The same order of additions as in diffuse_field_cpu. Reordering or regrouping them could
      // change the last bits of the sum.
      for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) acc = v[sources[k]] * weights[k] + acc;
      diffused[t][i] = acc / divisor[i];
    }
  });
  return diffused;
}

// Both ends of the smoothing range are allowed: 0 leaves the momentum term alone and 1 leaves the
// diffused value alone, before coordinates and forcing are added. The coordinate scale may be
// negative or zero.
NeuralResult<GraphNeuralOperator> GraphNeuralOperator::create(double smoothing, double coordinate_scale,
                                                              const std::optional<std::string>& backend) {
  if (!std::isfinite(smoothing) || smoothing < 0.0 || smoothing > 1.0)
    return neural_error("smoothing must be finite and between 0 and 1");
  if (!std::isfinite(coordinate_scale)) return neural_error("coordinate_scale must be finite");
  const std::string_view name = backend ? std::string_view(*backend) : std::string_view("cpu");
  // The backend is chosen for the CSR diffusion in particular, as that is the operation
  // diffuse_batched runs on it.
  auto selection = VL_TRY(from_accelerator(
      accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::CsrDiffusion)));
  return GraphNeuralOperator{std::string(kCapabilityTier), std::move(selection), smoothing, coordinate_scale};
}

// The emptiness checks come before the width is read from the first row. A ragged matrix fails at
// its first row of a different width.
NeuralStatus validate_field_matrix(const FieldMatrix& matrix, std::string_view label) {
  const std::string l(label);
  if (matrix.empty()) return neural_error(l + " must contain at least one row");
  if (matrix.front().empty()) return neural_error(l + " must contain at least one column");
  const std::size_t width = matrix.front().size();
  for (const auto& row : matrix) {
    if (row.size() != width) return neural_error(l + " must have a fixed width");
    if (!all_finite(row)) return neural_error(l + " must contain only finite values");
  }
  return {};
}

// Accumulates edge by edge, reading from the input row and writing to a copy, so a node already
// updated does not feed into its neighbours. For the row {1, 3} and one edge 0 to 1 of weight 0.5,
// node 1 becomes (3 + 0.5) / 1.5, about 2.333, and node 0 stays 1.
NeuralResult<std::vector<double>> diffuse_field_cpu(std::span<const double> row, std::span<const OperatorEdge> edges,
                                                    std::uint64_t node_count) {
  std::vector<double> acc(row.begin(), row.end());
  std::vector<double> degree(row.size(), 1.0);
  for (const auto& e : edges) {
    // An edge must fit both the stated node count and the actual row, since the two may differ.
    if (e.source >= node_count || e.target >= node_count || e.source >= row.size() || e.target >= row.size())
      return neural_error(std::string(kEdgeReferenceMessage));
    acc[e.target] = row[e.source] * e.weight + acc[e.target];
    degree[e.target] = std::fabs(e.weight) + degree[e.target];
  }
  for (std::size_t i = 0; i < acc.size(); ++i) acc[i] = acc[i] / std::max(degree[i], 1.0);
  return acc;
}

// Two nodes and one edge 0 to 1 of weight 1 give offsets {0, 1, 3}, columns {0, 1, 0} and values
// {1, 0.5, 0.5}. Repeated edges stay separate entries and add up in the diffusion.
NeuralResult<OperatorAdjacency> build_operator_adjacency(std::uint64_t node_count,
                                                         std::span<const OperatorEdge> edges) {
  // The limits come before anything node-sized is allocated.
  for (const auto& e : edges)
    if (e.source > kU32Max) return neural_error("operator node index exceeds u32");
  // There is one self entry per node besides the edges, so the sum is the total entry count. The
  // saturating addition keeps a huge node count from wrapping round to a small one.
  if (memory::saturating_add(node_count, edges.size()) > kU32Max) return neural_error("operator edge count exceeds u32");
  for (const auto& e : edges)
    if (e.source >= node_count || e.target >= node_count) return neural_error(std::string(kEdgeReferenceMessage));

  const std::size_t n = static_cast<std::size_t>(node_count);
  std::vector<double> degree(n, 1.0);
  OperatorAdjacency adj;
  adj.row_offsets.assign(n + 1, 0);
  // Reserves the self entry in each row before the edges are counted.
  for (std::size_t i = 0; i < n; ++i) adj.row_offsets[i + 1] = 1;
  for (const auto& e : edges) {
    degree[e.target] += std::fabs(e.weight);
    ++adj.row_offsets[e.target + 1];
  }
  for (std::size_t i = 0; i < n; ++i) adj.row_offsets[i + 1] += adj.row_offsets[i];
  const std::size_t entries = adj.row_offsets[n];
  adj.columns.resize(entries);
  adj.values.resize(entries);
  // Next free slot per row. The self entries are placed first, which is what puts each node at the
  // head of its own row.
  std::vector<std::uint32_t> next(adj.row_offsets.begin(), adj.row_offsets.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = next[i]++;
    adj.columns[k] = static_cast<std::uint32_t>(i);
    adj.values[k] = static_cast<float>(1.0 / std::max(degree[i], 1.0));
  }
  // In-edges after the self entry, in edge order.
  for (const auto& e : edges) {
    const std::uint32_t k = next[e.target]++;
    adj.columns[k] = static_cast<std::uint32_t>(e.source);
    adj.values[k] = static_cast<float>(e.weight / std::max(degree[e.target], 1.0));
  }
  return adj;
}

NeuralResult<GraphNeuralOperatorOutput> GraphNeuralOperator::predict(const FieldMatrix& field_values,
                                                                     const FieldMatrix& coordinates,
                                                                     std::span<const OperatorEdge> edges,
                                                                     const FieldMatrix& exogenous_fields) const {
  VL_TRY(validate_inputs(field_values, coordinates, edges, exogenous_fields));
  const std::size_t steps = field_values.size();
  const std::size_t n = field_values.front().size();

  FieldMatrix diffused;
  // The work is measured as steps times edges, saturating so that an overflow cannot look like a
  // small job. The batched path computes in single precision, so its last digits can differ from
  // the double path.
  if (nn::takes_accelerated_path(backend, memory::saturating_mul(steps, edges.size()))) {
    diffused = VL_TRY(diffuse_batched(backend, field_values, edges));
  } else {
    diffused = diffuse_steps_cpu(field_values, edges);
  }
  // A stop requested during the diffusion is reported here, before the three output matrices are
  // allocated.
  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);

  GraphNeuralOperatorOutput out;
  out.future_field.assign(steps, std::vector<double>(n));
  out.residual_field.assign(steps, std::vector<double>(n));
  out.uncertainty_field.assign(steps, std::vector<double>(n));
  const double keep = 1.0 - smoothing;
  for (std::size_t t = 0; t < steps; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      const double v = field_values[t][i];
      // The first step has no predecessor. Taking the value itself makes its momentum zero.
      const double p = t == 0 ? v : field_values[t - 1][i];
      // Steps past the end of the exogenous matrix get no forcing, and surplus exogenous rows are
      // not read.
      const double g = t < exogenous_fields.size() ? exogenous_fields[t][i] * 0.05 : 0.0;
      const double d = diffused[t][i];
      const double x = coordinates[i][0], y = coordinates[i][1];
      // Reads the first two coordinate columns; further columns pass validation but have no
      // effect.
      const double c = (std::sin(kTwoPi * x) + std::cos(kTwoPi * y) * 0.25) * coordinate_scale;
      // The grouping is the rule's own: the momentum is v + (v - p), not 2v - p.
      const double future = g + ((((v + (v - p)) * keep) + d * smoothing) + c);
      // With v = 2, p = 1, d = 1, smoothing 0.35 and no coordinate or forcing term, the future is
      // 3 * 0.65 + 0.35 = 2.3, the residual 0.3 and the uncertainty 1.3 plus the small floor.
      out.future_field[t][i] = future;
      out.residual_field[t][i] = future - v;
      // The distance between the forecast and the plain neighbour average. The added 1e-9 keeps it
      // above zero when the two agree.
      out.uncertainty_field[t][i] = std::fabs(future - d) + 1e-9;
    }
  }
  out.metadata = {{"architecture", "spatiotemporal_operator"},
                  {"backend_requested", backend.requested},
                  {"backend_selected", backend.selected},
                  {"capability_tier", capability_tier},
                  {"model_class", "GraphNeuralOperator"},
                  {"outputs", "future_field,residual_field,uncertainty_field"}};
  return out;
}

}  // namespace venlora::neural::graph_operator
