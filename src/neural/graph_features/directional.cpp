/*
 * Turns a directed edge list and per-node embeddings into one row of float features per node.
 * compute_directional_features validates the input, sums weights and weighted times per endpoint,
 * and has neighbour_mean_embeddings diffuse the embeddings over a forward and a reversed
 * adjacency. It then fills the rows in parallel, reading those sums and means without changing
 * them. Each row gathers its node's base quantities first and picks columns through
 * kDirectionalColumns, so aliased names share one value. Cancellation is polled between the passes
 * and ends the run with an error.
 */
#include "neural/graph_features/directional.hpp"

#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "neural/graph_features/feature_names.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::graph_features {

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view kEndpointMessage = "edge endpoint must be in [0, node_count)";

// Must pass before an endpoint is used as a row index. With node_count 3 the edge (0, 3) is
// refused; with node_count 0 any edge is.
NeuralStatus check_endpoints(std::uint64_t node_count, std::span<const NodePair> edges) {
  for (const auto& [s, t] : edges)
    if (s >= node_count || t >= node_count) return neural_error(std::string(kEndpointMessage));
  return {};
}

// The per-node sums every row reads.
struct NodeSums {
  // Indexed by node. out and in add up edge weights by source and by target; tout and tin add up
  // weight times timestamp, so tout / out is a weighted mean time.
  std::vector<float> out, in, tout, tin;
};

// What the 23 columns of one node are made of.
struct NodeQuantities {
  // s is out + in, the denominator shared by the ratio columns.
  float cos_out, cos_in, out, in, drift, s;
};

// A node without edges has s = 0 and gets 0 rather than NaN. Negative weights are accepted, so s
// can also cancel: out 2 and in -2 give 0 too.
float ratio_or_zero(float numerator, float s) { return s == 0.0f ? 0.0f : numerator / s; }

// For out 1 and in 3, s is 4: Imbalance is -0.5, Asymmetry 0.5, OutShare 0.25 and InShare 0.75.
float quantity_value(DirectionalQuantity q, const NodeQuantities& v) {
  switch (q) {
    case DirectionalQuantity::CosOut: return v.cos_out;
    case DirectionalQuantity::CosIn: return v.cos_in;
    case DirectionalQuantity::CosDelta: return v.cos_out - v.cos_in;
    case DirectionalQuantity::Out: return v.out;
    case DirectionalQuantity::In: return v.in;
    case DirectionalQuantity::Imbalance: return ratio_or_zero(v.out - v.in, v.s);
    case DirectionalQuantity::Drift: return v.drift;
    case DirectionalQuantity::OutShare: return ratio_or_zero(v.out, v.s);
    case DirectionalQuantity::InShare: return ratio_or_zero(v.in, v.s);
    case DirectionalQuantity::Asymmetry: return ratio_or_zero(std::fabs(v.out - v.in), v.s);
  }
  // The switch handles every enumerator, so this is reached only by a value outside the enum.
  return 0.0f;
}

// The first row sets the width the others must match. An empty list fails, so a request with zero
// nodes ends in an error, and the caller may use front() afterwards.
bool rows_have_consistent_positive_width(const std::vector<std::vector<float>>& rows) {
  if (rows.empty() || rows.front().empty()) return false;
  const std::size_t width = rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != width) return false;
    for (float v : row)
      if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

float directional_cosine(std::span<const float> a, std::span<const float> b) {
  // Negative zero is the exact identity of float addition; starting from +0 would turn a sum of
  // negative zeros into +0.
  float sa = -0.0f, sb = -0.0f;
  for (float x : a) sa = sa + x * x;
  for (float x : b) sb = sb + x * x;
  // Prevents a division by zero. The test is on the squared sums, so an empty span, or values so
  // small that their squares underflow to 0, also give 0.
  if (sa == 0.0f || sb == 0.0f) return 0.0f;
  // The dot product covers the common length while the norms cover each whole span. For (3, 4) and
  // (4, 3) the result is 24 / (5 * 5) = 0.96.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  float dot = -0.0f;
  for (std::size_t k = 0; k < n; ++k) dot = dot + a[k] * b[k];
  return dot / (std::sqrt(sa) * std::sqrt(sb));
}

NeuralResult<std::vector<float>> edge_values_or_default(const std::optional<std::vector<float>>& values,
                                                        std::size_t edge_count, float fallback,
                                                        std::string_view name) {
  if (!values) return std::vector<float>(edge_count, fallback);
  if (values->size() != edge_count) return neural_error(std::string(name) + " length must match edge count");
  // A non-finite weight or time would poison every feature of both endpoints.
  for (float v : *values)
    if (!std::isfinite(v)) return neural_error(std::string(name) + " must be finite");
  return *values;
}

NeuralResult<MeanAdjacency> build_mean_adjacency(std::uint64_t node_count, std::span<const NodePair> edges,
                                                 bool reversed) {
  VL_TRY(check_endpoints(node_count, edges));
  auto row_of = [reversed](const NodePair& e) { return reversed ? e.second : e.first; };
  auto column_of = [reversed](const NodePair& e) { return reversed ? e.first : e.second; };

  // The limits are found before anything node-sized is allocated, in the
  // order a row-by-row walk would meet them: a neighbour beyond 32 bits in
  // its row, or the running entry count passing 32 bits after a row.
  std::uint64_t first_wide_row = std::numeric_limits<std::uint64_t>::max();
  for (const auto& e : edges)
    if (column_of(e) > kU32Max && row_of(e) < first_wide_row) first_wide_row = row_of(e);
  if (first_wide_row != std::numeric_limits<std::uint64_t>::max()) {
    // Entries in rows ahead of the first wide one decide which error is reported: if they alone
    // exceed 32 bits, the walk would have hit the count limit first.
    std::uint64_t before = 0;
    for (const auto& e : edges) before += row_of(e) < first_wide_row ? 1 : 0;
    if (before > kU32Max) return neural_error("graph edge count exceeds u32");
    return neural_error("graph node index exceeds u32");
  }
  // Offsets and cursors are 32-bit, so the increments below could wrap without this limit.
  if (edges.size() > kU32Max) return neural_error("graph edge count exceeds u32");

  const std::size_t n = static_cast<std::size_t>(node_count);
  MeanAdjacency adj;
  // Counts go one slot to the right, then a running sum turns them into row starts. Edges (0,1),
  // (0,2), (2,0) on 3 nodes count as 0, 2, 0, 1 and become offsets 0, 2, 2, 3; the columns are
  // then 1, 2, 0 and the weights 0.5, 0.5, 1.
  adj.row_offsets.assign(n + 1, 0);
  for (const auto& e : edges) ++adj.row_offsets[row_of(e) + 1];
  for (std::size_t i = 0; i < n; ++i) adj.row_offsets[i + 1] += adj.row_offsets[i];
  adj.columns.resize(edges.size());
  adj.weights.resize(edges.size());
  // One write cursor per row, starting at the row's offset and ending at the next row's. Repeated
  // edges keep separate entries, so a neighbour linked twice counts twice in the mean.
  std::vector<std::uint32_t> next(adj.row_offsets.begin(), adj.row_offsets.end() - 1);
  // Entries follow edge order within each row.
  for (const auto& e : edges) adj.columns[next[row_of(e)]++] = static_cast<std::uint32_t>(column_of(e));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t lo = adj.row_offsets[i], hi = adj.row_offsets[i + 1];
    // An empty row has nothing to weight, and going on would divide by zero.
    if (lo == hi) continue;
    const float w = 1.0f / static_cast<float>(hi - lo);
    for (std::uint32_t k = lo; k < hi; ++k) adj.weights[k] = w;
  }
  return adj;
}

// The means count each edge equally: edge weights are not passed in and affect only the strength,
// ratio and drift columns.
NeuralResult<std::pair<std::vector<float>, std::vector<float>>> neighbour_mean_embeddings(
    std::uint64_t node_count, std::span<const NodePair> edges, const std::vector<std::vector<float>>& embeddings,
    std::size_t width, const accelerator::BackendSelection& selection) {
  // A stop is honoured between the passes, each a fraction of a second on
  // millions of edges.
  auto forward = VL_TRY(build_mean_adjacency(node_count, edges, false));
  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  // Reversal files each edge under its target, so a row now holds in-neighbours.
  auto backward = VL_TRY(build_mean_adjacency(node_count, edges, true));
  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  std::vector<float> flat;
  flat.reserve(embeddings.size() * width);
  // Row-major: node i starts at i * width, which holds only if every row has exactly width values,
  // as the caller has checked.
  for (const auto& row : embeddings) flat.insert(flat.end(), row.begin(), row.end());
  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  const auto channels = static_cast<std::uint32_t>(width);
  auto mean_out = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(selection, forward.row_offsets, forward.columns,
                                                                     forward.weights, channels, flat)));
  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  auto mean_in = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(selection, backward.row_offsets, backward.columns,
                                                                    backward.weights, channels, flat)));
  return std::pair{std::move(mean_out), std::move(mean_in)};
}

std::vector<std::string> directional_feature_columns(std::string_view prefix) {
  std::vector<std::string> names;
  names.reserve(kDirectionalColumns.size());
  for (const auto& c : kDirectionalColumns) {
    std::string name(prefix);
    name += '_';
    name += c.name;
    names.push_back(std::move(name));
  }
  return names;
}

NeuralResult<std::vector<std::size_t>> resolve_requested_features(
    const std::vector<std::string>& columns, const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::size_t> indices;
  if (!requested || requested->empty()) {
    for (std::size_t i = 0; i < columns.size(); ++i) indices.push_back(i);
    return indices;
  }
  // Names must match in full, prefix included: with prefix "graph", "graph_flow_asymmetry" gives
  // index 11. Unknown names are skipped as long as one matches, and a repeated name repeats its
  // column.
  for (const auto& name : *requested)
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) {
        indices.push_back(i);
        break;
      }
  if (indices.empty()) return neural_error("directional_features contains no recognized feature names");
  return indices;
}

NeuralResult<DirectionalFeatures> compute_directional_features(const DirectionalFeatureInputs& in) {
  if (in.feature_prefix.empty()) return neural_error("directional feature prefix must be non-empty");
  // Node ids index the embeddings, the sums and the means alike, so the row count has to equal
  // node_count.
  if (in.embeddings.size() != in.node_count)
    return std::unexpected(NeuralError::invalid_row_count(in.node_count, in.embeddings.size()));
  if (!rows_have_consistent_positive_width(in.embeddings))
    return neural_error("embedding rows must be finite with a consistent positive width");
  const std::size_t width = in.embeddings.front().size();
  const std::size_t edge_count = in.edges.size();
  auto weights = VL_TRY(edge_values_or_default(in.edge_weights, edge_count, 1.0f, "edge_weights"));
  // With the default time of 0, tout and tin stay zero and so does the drift.
  auto times = VL_TRY(edge_values_or_default(in.edge_timestamps, edge_count, 0.0f, "edge_timestamps"));

  const std::size_t n = in.embeddings.size();
  NodeSums sums{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f),
                std::vector<float>(n, 0.0f)};
  // In edge order, so the single-precision sums are those of the input order.
  for (std::size_t e = 0; e < edge_count; ++e) {
    const auto [s, t] = in.edges[e];
    // Checked before the sums are indexed, as they hold just node_count entries.
    if (s >= in.node_count || t >= in.node_count) return neural_error(std::string(kEndpointMessage));
    const float w = weights[e], wt = w * times[e];
    sums.out[s] = sums.out[s] + w;
    sums.in[t] = sums.in[t] + w;
    sums.tout[s] = sums.tout[s] + wt;
    sums.tin[t] = sums.tin[t] + wt;
  }

  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  std::optional<std::string_view> name;
  if (in.backend) name = *in.backend;
  auto chosen = VL_TRY(from_accelerator(
                     accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::CsrDiffusion)));
  // The work size handed over is edges times embedding width, the number of values one diffusion
  // combines.
  const accelerator::BackendSelection selection = nn::selection_for_workload(
      chosen, accelerator::AcceleratorOperation::CsrDiffusion, memory::saturating_mul(edge_count, width));
  auto means = VL_TRY(neighbour_mean_embeddings(in.node_count, in.edges, in.embeddings, width, selection));

  if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
  std::vector<std::string> columns = directional_feature_columns(in.feature_prefix);
  auto selected = VL_TRY(resolve_requested_features(columns, in.requested_features));

  DirectionalFeatures result;
  result.columns.reserve(selected.size());
  for (std::size_t i : selected) result.columns.push_back(columns[i]);
  // Sized before the parallel loop, so each iteration assigns only its own slot and needs no lock.
  result.rows.resize(n);
  const auto& [mean_out, mean_in] = means;
  parallel::parallel_for(
      0, n,
      [&](std::size_t i) {
        std::span<const float> own(in.embeddings[i]);
        NodeQuantities q{};
        q.cos_out = directional_cosine(own, std::span<const float>(mean_out).subspan(i * width, width));
        q.cos_in = directional_cosine(own, std::span<const float>(mean_in).subspan(i * width, width));
        q.out = sums.out[i];
        q.in = sums.in[i];
        // Weighted mean out-time minus weighted mean in-time. Out-edges of weight 1 at time 10 and
        // weight 3 at time 20 give 70 / 4 = 17.5; an in-edge of weight 2 at time 12 gives 12, so
        // the drift is 5.5. If either side sums to 0 it has no mean, and the drift is 0.
        q.drift = (q.out != 0.0f && q.in != 0.0f) ? sums.tout[i] / q.out - sums.tin[i] / q.in : 0.0f;
        q.s = q.out + q.in;
        std::vector<float> row;
        row.reserve(selected.size());
        // The selected indices fit this table because the column names were built from it in the
        // same order.
        for (std::size_t c : selected) row.push_back(quantity_value(kDirectionalColumns[c].quantity, q));
        result.rows[i] = std::move(row);
      },
      256);
  return result;
}

}  // namespace venlora::neural::graph_features
