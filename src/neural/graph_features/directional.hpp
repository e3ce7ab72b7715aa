#pragma once
// Directional node features: how a node's embedding relates to the mean
// embedding of its out- and in-neighbours, how much weight flows out of and
// into it, and when. The two neighbour means are batched diffusions on the
// selected back end; everything else runs on the CPU in single precision.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "neural/error.hpp"

namespace venlora::neural::graph_features {

using NodePair = std::pair<std::uint64_t, std::uint64_t>;

struct DirectionalFeatures {
  std::vector<std::vector<float>> rows;  // one per node, the selected columns in selection order
  std::vector<std::string> columns;      // the full names of the selected columns
};

struct DirectionalFeatureInputs {
  std::uint64_t node_count = 0;
  std::vector<NodePair> edges;
  std::vector<std::vector<float>> embeddings;
  std::optional<std::vector<float>> edge_weights;     // absent: 1 for every edge
  std::optional<std::vector<float>> edge_timestamps;  // absent: 0 for every edge
  std::string feature_prefix = "graph";
  std::optional<std::vector<std::string>> requested_features;  // absent or empty: every column
  std::optional<std::string> backend;                          // absent: automatic selection
};

NeuralResult<DirectionalFeatures> compute_directional_features(const DirectionalFeatureInputs& in);

// A copy of `values` (whose length must be the edge count, and every value
// finite), or `fallback` for every edge when absent.
NeuralResult<std::vector<float>> edge_values_or_default(const std::optional<std::vector<float>>& values,
                                                        std::size_t edge_count, float fallback,
                                                        std::string_view name);

// Row i lists the targets of i's out-edges (the sources of its in-edges when
// reversed) in edge order, each weighted 1 / (entries of the row).
struct MeanAdjacency {
  std::vector<std::uint32_t> row_offsets;
  std::vector<std::uint32_t> columns;
  std::vector<float> weights;
};

NeuralResult<MeanAdjacency> build_mean_adjacency(std::uint64_t node_count, std::span<const NodePair> edges,
                                                 bool reversed);

// The mean embedding of each node's out-neighbours and of its in-neighbours,
// row-major, N x width each.
NeuralResult<std::pair<std::vector<float>, std::vector<float>>> neighbour_mean_embeddings(
    std::uint64_t node_count, std::span<const NodePair> edges, const std::vector<std::vector<float>>& embeddings,
    std::size_t width, const accelerator::BackendSelection& selection);

// The 23 full column names, "<prefix>_<feature>", in table order.
std::vector<std::string> directional_feature_columns(std::string_view prefix);

// The indices of the requested names among the columns, in request order.
NeuralResult<std::vector<std::size_t>> resolve_requested_features(
    const std::vector<std::string>& columns, const std::optional<std::vector<std::string>>& requested);

// The single-precision cosine of two rows, 0 when either is all zeros.
float directional_cosine(std::span<const float> a, std::span<const float> b);

}  // namespace venlora::neural::graph_features
