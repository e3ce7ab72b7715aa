/*
 * Encodes nodes of a typed-edge graph: each layer averages the neighbours of a node separately for
 * each relation, puts those means behind the node's own features and applies one dense step and
 * ReLU. hetero_forward drives this and picks, layer by layer, between means computed here on the
 * CPU and means from the selected back end. Both produce the same node-major layout, which the
 * dense step depends on. Layers are checked as a whole before use, both in the forward pass and
 * when an artifact is loaded, because the inner loops index their blocks without further tests.
 */
#include "neural/graphsage/hetero/hetero_encoder.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

NeuralStatus check_relation_blocks(const std::vector<HeteroGraphSageLayer>& layers, std::uint64_t relations) {
  for (const HeteroGraphSageLayer& layer : layers)
    if (layer.relation_weights.size() != relations)
      return neural_error(kRelationMismatch);
  return {};
}

namespace {

// More weights than this in one layer (all its blocks together) are refused
// before they are drawn.
constexpr std::uint64_t kMaxHeteroLayerWeights = std::uint64_t{1} << 28;

// Every layer, before any is used: a stored artifact may hold fewer (or
// more) relation blocks in a later layer than the first, or blocks of another
// shape; none of that may reach the kernels.
NeuralStatus check_layers(const std::vector<HeteroGraphSageLayer>& layers, std::uint64_t relations,
                          std::size_t row_width) {
  // The width each layer must read: the row width at first, then the out_dim of the layer before.
  // Rows of width 8 fit layers of 8 x 4 and 4 x 2, but not 8 x 4 followed by 8 x 2.
  std::uint64_t width = row_width;
  VL_TRY(check_relation_blocks(layers, relations));
  for (const HeteroGraphSageLayer& layer : layers) {
    std::uint64_t block = 0;
    // product_fits stands first because block holds the product the later comparisons need; all
    // relation blocks must have the size of the own block.
    bool fits = product_fits(layer.in_dim, layer.out_dim, block) && layer.self_weight.size() == block &&
                layer.bias.size() == layer.out_dim && layer.in_dim == width;
    for (const auto& w : layer.relation_weights) fits = fits && w.size() == block;
    if (!fits) {
      // Only the choice of message happens here; the layer is refused either way.
      if (layer.bias.empty() || layer.in_dim == 0) return neural_error("dense layer features and biases must be non-empty");
      return neural_error("dense layer weights length must equal input width times output width");
    }
    width = layer.out_dim;
  }
  return {};
}

// The per-relation means, node-major, on the CPU: one task per node.
std::vector<float> cpu_relation_means(const Rows& x, std::size_t in, std::size_t relations,
                                      const RelationNeighborLists& neighbors) {
  const std::size_t n = x.size();
  // Zero-filled, so a node without neighbours under a relation keeps a mean of zeros.
  std::vector<float> means(n * relations * in, 0.0f);
  // Each task writes only the slice of its own node, so the tasks share no output and need no
  // lock.
  parallel::parallel_for(
      0, n,
      [&](std::size_t v) {
        for (std::size_t r = 0; r < relations; ++r) {
          const auto& list = neighbors[v][r];
          // Skips the division by a zero length below.
          if (list.empty()) continue;
          // The slice of node v and relation r. With 2 relations and in = 3, node 1 and relation 1
          // start at (1 * 2 + 1) * 3 = 9.
          float* m = means.data() + (v * relations + r) * in;
          const float inv = 1.0f / static_cast<float>(list.size());
          // Each neighbour is scaled before it is added, so no division follows the loop: values 2
          // and 4 with inv 0.5 add up as 1 + 2 = 3. The ids index x directly and must be below its
          // row count.
          for (std::uint64_t u : list) {
            const std::vector<float>& row = x[u];
            // A row shorter than in adds nothing to the columns it lacks instead of being read
            // past its end.
            const std::size_t w = std::min(row.size(), in);
            for (std::size_t c = 0; c < w; ++c) {
              const float product = row[c] * inv;
              m[c] = product + m[c];
            }
          }
        }
      },
      kNodesPerTask);
  return means;
}

// Gets all relations from a single diffusion call by treating them as one larger graph, in which
// each relation has its own copy of the nodes. The result comes back relation by relation and is
// reordered to match cpu_relation_means.
NeuralResult<std::vector<float>> device_relation_means(const Rows& x, std::size_t in, std::size_t relations,
                                                       const RelationNeighborLists& neighbors,
                                                       const accelerator::BackendSelection& backend) {
  const std::size_t n = x.size();
  auto csr = VL_TRY(stacked_relation_csr(neighbors, relations));
  const std::vector<float> stacked = stacked_copies(x, relations);
  auto out = VL_TRY(from_accelerator(accelerator::run_csr_diffusion(
      backend, csr.indptr, csr.indices, csr.weights, static_cast<std::uint32_t>(in), stacked)));
  std::vector<float> means(n * relations * in, 0.0f);
  // Moves values from [relation][node] to [node][relation] order. With n = 4, 2 relations and in =
  // 3, relation 1 of node 2 goes from offset (1 * 4 + 2) * 3 = 18 to (2 * 2 + 1) * 3 = 15. Should
  // out be shorter than expected, the rest stays zero.
  for (std::size_t r = 0; r < relations; ++r)
    for (std::size_t v = 0; v < n; ++v)
      for (std::size_t c = 0; c < in && (r * n + v) * in + c < out.size(); ++c)
        means[(v * relations + r) * in + c] = out[(r * n + v) * in + c];
  return means;
}

NeuralResult<Rows> hetero_dense(const Rows& x, const std::vector<float>& means, std::size_t relations,
                                const HeteroGraphSageLayer& layer, const accelerator::BackendSelection& backend) {
  const std::size_t n = x.size(), in = static_cast<std::size_t>(layer.in_dim);
  // The own block first, then the relation blocks in order. This must match the rows concat
  // builds: with in = 3, out = 4 and 2 relations, a row is 9 wide and the weights number 36.
  std::vector<float> weights;
  weights.reserve(layer.self_weight.size() * (relations + 1));
  weights.insert(weights.end(), layer.self_weight.begin(), layer.self_weight.end());
  for (std::size_t r = 0; r < relations; ++r)
    weights.insert(weights.end(), layer.relation_weights[r].begin(), layer.relation_weights[r].end());

  accelerator::BackendSelection selection = backend;
  std::uint64_t width = 0;
  // A combined width that does not fit 64 bits counts as large, so width is not read in that case.
  const bool large = !product_fits(relations + 1, layer.in_dim, width) || reaches_threshold(n, width, layer.out_dim);
  if (backend.selected != "cpu" && !large)
    selection = VL_TRY(from_accelerator(
        accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::Dense)));
  // Builds the input rows of nodes begin to end - 1, each the node's own features followed by its
  // means. The means of one node lie side by side in the node-major layout, so a single insert
  // takes them all.
  auto concat = [&](std::size_t begin, std::size_t end) {
    Rows z(end - begin);
    for (std::size_t v = begin; v < end; ++v) {
      std::vector<float>& row = z[v - begin];
      row.reserve(in * (relations + 1));
      row.insert(row.end(), x[v].begin(), x[v].end());
      const float* m = means.data() + v * relations * in;
      row.insert(row.end(), m, m + relations * in);
    }
    return z;
  };
  // A back end other than the CPU gets all rows in one call; the CPU gets them in chunks, so each
  // task builds only its own part of the widened input.
  if (selection.selected != "cpu") return from_accelerator(accelerator::run_dense_layer(selection, concat(0, n), weights, layer.bias));
  // Rounds up so that a last, partly filled chunk is not lost: 10 rows at 4 per task would make 3
  // chunks, the last ending at n.
  const std::size_t chunks = (n + kDenseRowsPerTask - 1) / kDenseRowsPerTask;
  auto parts = VL_TRY(parallel::try_map(chunks, [&](std::size_t k) -> NeuralResult<Rows> {
    const std::size_t begin = k * kDenseRowsPerTask, end = std::min(n, begin + kDenseRowsPerTask);
    return from_accelerator(accelerator::run_dense_layer(selection, concat(begin, end), weights, layer.bias));
  }));
  // Joined in chunk order, so that out[v] belongs to node v.
  Rows out;
  out.reserve(n);
  for (auto& part : parts)
    for (auto& row : part) out.push_back(std::move(row));
  return out;
}

}  // namespace

// Applies the shape checks of the forward pass to loaded layers, then passes each layer's
// parameters to the accelerator's own check, so that a bad artifact fails on loading and not at
// the first encoding.
NeuralStatus check_stored_hetero_layers(std::uint64_t input_dim, std::uint64_t relation_count,
                                        const std::vector<HeteroGraphSageLayer>& layers) {
  if (relation_count == 0) return neural_error("relation_count must be positive for a heterogeneous graph");
  VL_TRY(check_layers(layers, relation_count, static_cast<std::size_t>(input_dim)));
  for (const HeteroGraphSageLayer& layer : layers) {
    // Spans over the layer's own vectors; no weights are copied, and the blocks stand in the order
    // hetero_dense joins them.
    std::vector<std::span<const float>> blocks{layer.self_weight};
    blocks.insert(blocks.end(), layer.relation_weights.begin(), layer.relation_weights.end());
    std::uint64_t in_width = 0;
    // On overflow the width becomes the largest value, not a wrapped product that might look
    // plausible.
    if (!product_fits(relation_count + 1, layer.in_dim, in_width)) in_width = std::numeric_limits<std::uint64_t>::max();
    VL_TRY(from_accelerator(
        accelerator::check_dense_parameters(static_cast<std::size_t>(in_width), blocks, layer.bias)));
  }
  return {};
}

const Rows& HeteroGraphSageForwardCache::embeddings() const {
  VL_ASSERT(!activations.empty(), "cache must include final embeddings");
  return activations.back();
}

// Reads the first node only, so all nodes must hold equally many lists, as
// build_heterogeneous_graph makes them. No nodes means 0 relations.
std::uint64_t relation_lists_of(const RelationNeighborLists& neighbors) {
  return neighbors.empty() ? 0 : neighbors.front().size();
}

// Node v under relation r becomes row r * n + v, and its neighbour u becomes column r * n + u, so
// relations never mix. With n = 3, node 0 and neighbour 2 under relation 1 give row 3 and column
// 5.
NeuralResult<MeanCsr> stacked_relation_csr(const RelationNeighborLists& neighbors, std::uint64_t relations) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t n = neighbors.size();
  std::uint64_t entries = 0;
  for (const auto& lists : neighbors)
    for (const auto& list : lists) entries += list.size();
  std::uint64_t rows = 0;
  // Row numbers and running entry counts are stored as 32-bit values, so both totals are tested
  // before any cast below.
  if (!product_fits(n, relations, rows) || rows >= kMax || entries > kMax)
    return neural_error("graph exceeds the 32-bit node and entry range of the compute back ends");
  MeanCsr csr;
  csr.indptr.reserve(static_cast<std::size_t>(rows + 1));
  csr.indices.reserve(static_cast<std::size_t>(entries));
  csr.weights.reserve(static_cast<std::size_t>(entries));
  // Row k covers the entries from indptr[k] up to indptr[k + 1], hence the leading zero. Lists of
  // 2, 0 and 1 neighbours give 0, 2, 2, 3.
  csr.indptr.push_back(0);
  for (std::uint64_t r = 0; r < relations; ++r)
    for (std::uint64_t v = 0; v < n; ++v) {
      const auto& list = neighbors[v][r];
      // An empty list gives infinity here, but the loop below then stores no weight.
      const float w = 1.0f / static_cast<float>(list.size());
      for (std::uint64_t u : list) {
        csr.indices.push_back(static_cast<std::uint32_t>(r * n + u));
        csr.weights.push_back(w);
      }
      csr.indptr.push_back(static_cast<std::uint32_t>(csr.indices.size()));
    }
  return csr;
}

// Lays the flattened rows end to end once per relation, which puts row u of copy r at index r * n
// + u, where stacked_relation_csr points. Two rows of width 3 for 2 relations give 12 values.
std::vector<float> stacked_copies(const Rows& rows, std::uint64_t relations) {
  const std::vector<float> flat = flatten(rows);
  std::vector<float> out;
  out.reserve(flat.size() * relations);
  for (std::uint64_t r = 0; r < relations; ++r) out.insert(out.end(), flat.begin(), flat.end());
  return out;
}

NeuralResult<HeteroGraphSageEncoder> HeteroGraphSageEncoder::initialize(HeteroGraphSageConfig config,
                                                                        std::uint64_t input_dim,
                                                                        std::uint64_t relation_count) {
  if (input_dim == 0) return neural_error("input feature dimension must be positive");
  if (relation_count == 0) return neural_error("relation_count must be positive for a hetero model");
  for (std::uint64_t d : config.hidden_dims)
    if (d == 0) return neural_error("hidden_dims must contain only positive values");
  VL_TRY(check_negative_samples(config.negative_samples));
  const std::string& selected = config.backend.selected;
  if (!accelerator::is_known_backend_name(selected))
    return neural_error(fmt::format("backend {} does not implement GraphSAGE dense propagation", selected));
  {
    std::uint64_t in = input_dim;
    // All layers are tested before the first allocation. block is set by the first product_fits
    // before the second reads it: 1024 x 512 weights for 256 relations make 2^19 * 2^8 = 2^27,
    // which passes.
    for (std::size_t k = 0; k < config.hidden_dims.size(); ++k) {
      const std::uint64_t out = config.hidden_dims[k];
      std::uint64_t block = 0, all = 0;
      if (!product_fits(in, out, block) || !product_fits(block, relation_count, all) || all >= kMaxHeteroLayerWeights)
        return neural_error(fmt::format("layer {} of {} x {} weights for {} relations exceeds the {} weights a layer may hold",
                                        k, in, out, relation_count, kMaxHeteroLayerWeights));
      in = out;
    }
  }

  HeteroGraphSageEncoder e;
  SplitMix64 stream(config.seed);
  std::uint64_t in = input_dim;
  for (std::uint64_t out : config.hidden_dims) {
    HeteroGraphSageLayer layer;
    layer.in_dim = in;
    layer.out_dim = out;
    const std::size_t n = static_cast<std::size_t>(in * out);
    // The relation blocks are drawn in full before the own block, unlike the homogeneous encoder,
    // which alternates. The order decides which draw each weight gets, so changing it changes the
    // result of a seed.
    layer.relation_weights.resize(static_cast<std::size_t>(relation_count));
    for (auto& w : layer.relation_weights) {
      w.resize(n);
      // Scaled by the width of one block, not by the joined width of own features and means.
      for (float& x : w) x = initial_weight(stream.next_u64(), in);
    }
    layer.self_weight.resize(n);
    for (float& x : layer.self_weight) x = initial_weight(stream.next_u64(), in);
    layer.bias.assign(static_cast<std::size_t>(out), 0.0f);
    e.layers.push_back(std::move(layer));
    in = out;
  }
  e.output_dim = config.hidden_dims.empty() ? input_dim : config.hidden_dims.back();
  e.input_dim = input_dim;
  e.relation_count = relation_count;
  // Moved last, since hidden_dims is still read above.
  e.config = std::move(config);
  return e;
}

NeuralStatus HeteroGraphSageEncoder::check_graph_rows(std::uint64_t node_count, const Rows& rows) const {
  return check_feature_rows(input_dim, node_count, rows);
}

NeuralStatus HeteroGraphSageEncoder::check_row_widths(const Rows& rows) const { return check_feature_widths(input_dim, rows); }

NeuralResult<Rows> HeteroGraphSageEncoder::encode_graph(const HeteroGraph& graph, const Rows& rows) const {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (layers.empty()) return rows;
  // The lists go in as built, without self loops; a node's own features reach the layer through
  // the own block.
  auto cache = VL_TRY(hetero_forward(rows, layers, graph.neighbors, config.backend, false));
  return std::move(cache.activations.back());
}

NeuralResult<Rows> HeteroGraphSageEncoder::encode(const Rows& rows) const {
  VL_TRY(check_row_widths(rows));
  // From here on rows.size() is not zero, which the division by it further down needs.
  if (layers.empty() || rows.empty()) return rows;
  if (training_neighbors && training_neighbors->size() == rows.size()) {
    // The count alone decided this, so row i stands for node i of the training graph.
    auto cache = VL_TRY(hetero_forward(rows, layers, *training_neighbors, config.backend, false));
    return std::move(cache.activations.back());
  }
  // Rows of another count than the training graph's are isolated nodes; the
  // lists are sized by the rows the caller already holds.
  if (relation_count > kMaxRelationLists / rows.size())
    return neural_error(fmt::format("{} rows of {} relations exceed the {} neighbour lists an encoding may hold",
                                    rows.size(), relation_count, kMaxRelationLists));
  // The empty lists are still needed: hetero_forward takes the number of relations from them, and
  // the means they yield are zero, leaving each row to its own features.
  const RelationNeighborLists isolated(rows.size(), NeighborLists(static_cast<std::size_t>(relation_count)));
  auto cache = VL_TRY(hetero_forward(rows, layers, isolated, config.backend, false));
  return std::move(cache.activations.back());
}

NeuralResult<HeteroGraphSageForwardCache> hetero_forward(const Rows& rows,
                                                         const std::vector<HeteroGraphSageLayer>& layers,
                                                         const RelationNeighborLists& neighbors,
                                                         const accelerator::BackendSelection& backend,
                                                         bool keep_caches) {
  HeteroGraphSageForwardCache cache;
  // Stored before the early return, so that embeddings() also works for no rows.
  cache.activations.push_back(rows);
  if (rows.empty()) return cache;
  // The count comes from the lists, not from the encoder, so a graph with another number of
  // relations than the layers fails in check_layers.
  const std::uint64_t relations = relation_lists_of(neighbors);
  // Has to precede the loop: hetero_dense indexes relation_weights by relation without a test of
  // its own.
  VL_TRY(check_layers(layers, relations, rows.front().size()));
  VL_ASSERT(neighbors.size() == rows.size(), "hetero neighbour lists must cover every row");
  const std::size_t r = static_cast<std::size_t>(relations);
  for (const HeteroGraphSageLayer& layer : layers) {
    VL_ASSERT(!cache.activations.empty(), "layer activation should exist before running forward");
    // Refers into activations and may dangle after the push_back below, so the cache takes its
    // copy of x first.
    const Rows& x = cache.activations.back();
    const std::size_t in = static_cast<std::size_t>(layer.in_dim);
    std::vector<float> means;
    // Decided anew for each layer, because in_dim changes; small work stays on the CPU whatever
    // back end is selected.
    if (backend.selected == "cpu" || !reaches_threshold(x.size(), relations, layer.in_dim))
      means = cpu_relation_means(x, in, r, neighbors);
    else
      means = VL_TRY(device_relation_means(x, in, r, neighbors, backend));
    Rows pre = VL_TRY(hetero_dense(x, means, r, layer, backend));
    // Reads pre before the cache takes it over by move.
    Rows activated = relu(pre);
    if (keep_caches) cache.layer_caches.push_back(HeteroGraphSageLayerCache{std::move(pre), std::move(means), x});
    cache.activations.push_back(std::move(activated));
    // Drops the layer's input, so a run without caches holds one activation between layers.
    if (!keep_caches) cache.activations.erase(cache.activations.begin());
  }
  return cache;
}

// Filled by position, and the first three values are all integers, so a swapped pair would still
// compile. The training neighbours are not included.
HeteroGraphSageEncoderArtifact HeteroGraphSageEncoder::to_model_artifact() const {
  return HeteroGraphSageEncoderArtifact{input_dim, output_dim, relation_count, config, layers, loss_curve};
}

GraphSageEncoderArtifact HeteroGraphSageEncoder::to_artifact() const {
  GraphSageEncoderArtifact a;
  // Storing this type in the variant is what marks the artifact as heterogeneous for
  // from_artifact.
  a.model.value = to_model_artifact();
  return a;
}

// Checks nothing itself; from_artifact runs its checks before calling it. training_neighbors is
// not among the fields set.
HeteroGraphSageEncoder HeteroGraphSageEncoder::from_model_artifact(HeteroGraphSageEncoderArtifact model) {
  HeteroGraphSageEncoder e;
  e.config = std::move(model.config);
  e.layers = std::move(model.layers);
  e.loss_curve = std::move(model.loss_curve);
  e.input_dim = model.input_dim;
  e.output_dim = model.output_dim;
  e.relation_count = model.relation_count;
  return e;
}

// Type, version and kind are settled before the contents are looked at, and the model is moved out
// only after all checks have passed.
NeuralResult<HeteroGraphSageEncoder> HeteroGraphSageEncoder::from_artifact(GraphSageEncoderArtifact artifact) {
  if (artifact.artifact_type != kArtifactType)
    return neural_error(fmt::format("unsupported artifact type {}", artifact.artifact_type));
  if (artifact.artifact_version != kArtifactVersion)
    return neural_error(fmt::format("unsupported artifact version {}", artifact.artifact_version));
  // Gives null when the variant holds another kind of model.
  auto* model = std::get_if<HeteroGraphSageEncoderArtifact>(&artifact.model.value);
  if (!model) return neural_error("artifact model kind is not heterogeneous");
  VL_TRY(check_negative_samples(model->config.negative_samples));
  VL_TRY(check_stored_hetero_layers(model->input_dim, model->relation_count, model->layers));
  return from_model_artifact(std::move(*model));
}

}  // namespace venlora::neural::graphsage
