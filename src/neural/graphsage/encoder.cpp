/*
 * Builds a stack of layers with weights drawn from a seed and runs feature rows through them, each
 * layer reading the rows the previous one produced. Both encode paths check the rows, pick the
 * neighbour lists and hand over to forward, which keeps all activations or just the last. The row,
 * sample and weight helpers also serve the heterogeneous encoder.
 */
#include "neural/graphsage/encoder.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "neural/graphsage/propagation.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

namespace {

// More weights than this in one block of one layer are refused before they
// are drawn: a width typed by mistake must not exhaust the memory.
constexpr std::uint64_t kMaxBlockWeights = std::uint64_t{1} << 28;

}  // namespace

const Rows& GraphSageForwardCache::embeddings() const {
  VL_ASSERT(!activations.empty(), "cache must include final embeddings");
  return activations.back();
}

GraphSageConfig GraphSageConfig::defaults() {
  GraphSageConfig c;
  c.backend = accelerator::default_backend_selection();
  return c;
}

// Maps a 64-bit draw to [-1, 1], then shrinks it by 0.1 / sqrt(in_dim), so wider inputs start with
// smaller weights. With in_dim 4, z = 0 gives -1, then -0.5, then -0.05, while z = 2^63 gives 0.
// in_dim must not be zero; initialize refuses such widths first.
float initial_weight(std::uint64_t z, std::uint64_t in_dim) {
  float u = static_cast<float>(z);
  u = u * 0x1p-64f;
  u = u + u;
  u = u + -1.0f;
  const float root = std::sqrt(static_cast<float>(in_dim));
  const float scale = 1.0f / root;
  u = u * scale;
  u = u * 0.1f;
  return u;
}

NeuralStatus check_negative_samples(std::uint64_t negative_samples) {
  if (negative_samples > kMaxNegativeSamples)
    return neural_error(fmt::format("negative_samples must be at most {}", kMaxNegativeSamples));
  return {};
}

NeuralResult<GraphSageEncoder> GraphSageEncoder::initialize(GraphSageConfig config, std::uint64_t input_dim) {
  if (input_dim == 0) return neural_error("input feature dimension must be positive");
  for (std::uint64_t d : config.hidden_dims)
    if (d == 0) return neural_error("hidden_dims must contain only positive values");
  VL_TRY(check_negative_samples(config.negative_samples));
  const std::string& selected = config.backend.selected;
  if (!accelerator::is_known_backend_name(selected))
    return neural_error(fmt::format("backend {} does not implement GraphSAGE dense propagation", selected));
  {
    std::uint64_t in = input_dim;
    // Goes over all layers before any is allocated. Dividing instead of multiplying cannot
    // overflow, and out is not zero here: with in 2^20 and out 2^9 the quotient is 2^19, so the
    // layer is refused.
    for (std::size_t k = 0; k < config.hidden_dims.size(); ++k) {
      const std::uint64_t out = config.hidden_dims[k];
      if (in > kMaxBlockWeights / out)
        return neural_error(fmt::format("layer {} of {} x {} weights exceeds the {} weights a layer may hold", k, in,
                                        out, kMaxBlockWeights));
      in = out;
    }
  }

  GraphSageEncoder e;
  // One stream serves all layers in turn, and each index draws its own weight before its neighbour
  // weight. Another order would give other weights for the same seed.
  SplitMix64 stream(config.seed);
  std::uint64_t in = input_dim;
  for (std::uint64_t out : config.hidden_dims) {
    GraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    const std::size_t n = static_cast<std::size_t>(in * out);
    layer.self_weight.resize(n);
    layer.neigh_weight.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      layer.self_weight[i] = initial_weight(stream.next_u64(), in);
      layer.neigh_weight[i] = initial_weight(stream.next_u64(), in);
    }
    layer.bias.assign(static_cast<std::size_t>(out), 0.0f);
    e.layers.push_back(std::move(layer));
    in = out;
  }
  // Without layers the encoder hands rows back as they are, so its output is as wide as its input.
  e.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  e.input_dim = input_dim;
  e.config = std::move(config);
  return e;
}

NeuralStatus GraphSageEncoder::check_graph_rows(std::uint64_t node_count, const Rows& rows) const {
  return check_feature_rows(input_dim, node_count, rows);
}

NeuralStatus GraphSageEncoder::check_row_widths(const Rows& rows) const { return check_feature_widths(input_dim, rows); }

NeuralStatus check_feature_rows(std::uint64_t input_dim, std::uint64_t node_count, const Rows& rows) {
  if (rows.size() != node_count)
    return neural_error(fmt::format("expected {} rows of features, got {}", node_count, rows.size()));
  return check_feature_widths(input_dim, rows);
}

NeuralStatus check_feature_widths(std::uint64_t input_dim, const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() != input_dim)
      return neural_error(fmt::format("row {} has width {}, expected {}", i, rows[i].size(), input_dim));
  return {};
}

NeuralResult<Rows> GraphSageEncoder::encode_graph(const HomogeneousGraph& graph, const Rows& rows) const {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (layers.empty()) return rows;
  const NeighborLists neighbors = config.add_self_loop ? add_self_loops(graph.neighbors) : graph.neighbors;
  auto cache = VL_TRY(forward(rows, layers, neighbors, config.backend, false));
  return std::move(cache.activations.back());
}

NeuralResult<Rows> GraphSageEncoder::encode(const Rows& rows) const {
  VL_TRY(check_row_widths(rows));
  if (layers.empty() || rows.empty()) return rows;
  // Rows of another count than the training graph's are isolated nodes.
  if (training_neighbors && training_neighbors->size() == rows.size()) {
    // Only the row count was compared, so row i is read as node i of the training graph.
    auto cache = VL_TRY(forward(rows, layers, *training_neighbors, config.backend, false));
    return std::move(cache.activations.back());
  }
  const NeighborLists isolated(rows.size());
  auto cache = VL_TRY(forward(rows, layers, isolated, config.backend, false));
  return std::move(cache.activations.back());
}

// Over non-empty rows, a kept run of two layers returns three activations, the input first, and
// two layer caches; a run without caches returns a single activation.
NeuralResult<GraphSageForwardCache> forward(const Rows& rows, const std::vector<GraphSageLayer>& layers,
                                            const NeighborLists& neighbors,
                                            const accelerator::BackendSelection& backend, bool keep_caches) {
  GraphSageForwardCache cache;
  cache.activations.push_back(rows);
  // The empty input is already stored, so embeddings() has something to return and x.front() below
  // is not reached without a row.
  if (rows.empty()) return cache;
  for (const GraphSageLayer& layer : layers) {
    // A reference into activations, good only until the push_back below, which may move the
    // storage; the layer cache therefore copies x before that.
    const Rows& x = cache.activations.back();
    VL_TRY(check_layer_shape(layer, x.front().size()));
    Rows mean = VL_TRY(neighbor_mean(x, layer.in_dim, neighbors, backend));
    Rows pre = VL_TRY(dense_step(x, mean, layer, backend));
    // Must read pre before the cache takes it over by move.
    Rows activated = relu(pre);
    if (keep_caches) {
      cache.layer_caches.push_back(GraphSageLayerCache{std::move(pre), std::move(mean), x});
    }
    cache.activations.push_back(std::move(activated));
    // Encoding needs only the last activation.
    if (!keep_caches) cache.activations.erase(cache.activations.begin());
  }
  return cache;
}

}  // namespace venlora::neural::graphsage
