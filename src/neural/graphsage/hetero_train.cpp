// Full-batch link training of the heterogeneous encoder: the link loss of the
// homogeneous trainer over every edge whatever its relation, negatives drawn
// outside each source's targets over all relations, and a relation-aware
// backward pass through the cached means.
//
// Determinism: the loss loop and the backward pass run in node and edge order
// on the calling thread, so every accumulated element sees one fixed sequence
// of additions; only the forward pass is parallel, per node.
#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "neural/graphsage/hetero_encoder.hpp"
#include "neural/graphsage/link_terms.hpp"
#include "support/cancel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

namespace {

// Each node's targets over all relations, ascending, without repeats.
NeighborLists all_targets(const RelationNeighborLists& neighbors) {
  NeighborLists out(neighbors.size());
  for (std::size_t v = 0; v < neighbors.size(); ++v) {
    for (const auto& list : neighbors[v]) out[v].insert(out[v].end(), list.begin(), list.end());
    // std::unique drops adjacent repeats only, so the sort has to come first; draw_negative also
    // relies on the ascending order. Relation lists {4, 1} and {1} merge to {1, 4}.
    std::sort(out[v].begin(), out[v].end());
    out[v].erase(std::unique(out[v].begin(), out[v].end()), out[v].end());
  }
  return out;
}

// Picks a node id outside `excluded`, which must be ascending and without repeats, or returns
// nothing when the exclusions use up all n ids. Rejected candidates consume values of `draws`, so
// the negatives of later edges depend on the draws before them.
std::optional<std::uint64_t> draw_negative(const std::vector<std::uint64_t>& excluded, std::uint64_t n,
                                           SplitMix64& draws) {
  if (excluded.size() >= n) return std::nullopt;
  if (excluded.empty()) return negative_candidate(draws.next_u64(), n);
  for (std::uint32_t d = 0; d < kRejections; ++d) {
    const std::uint64_t v = negative_candidate(draws.next_u64(), n);
    if (!std::binary_search(excluded.begin(), excluded.end(), v)) return v;
  }
  // With ids ascending, the first id that differs from its position marks the gap: {0, 1, 3} gives
  // 2, and {0, 1} runs to its end and gives 2 as well. Since excluded.size() < n here, the result
  // stays below n.
  std::uint64_t smallest = 0;
  for (std::uint64_t id : excluded) {
    if (id != smallest) break;
    ++smallest;
  }
  return smallest;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t w = std::min(a.size(), b.size());
  float s = 0.0f;
  for (std::size_t k = 0; k < w; ++k) {
    const float p = a[k] * b[k];
    s = s + p;
  }
  return s;
}

void add_scaled(std::vector<float>& g, const std::vector<float>& x, float f) {
  for (std::size_t k = 0; k < g.size() && k < x.size(); ++k) {
    const float p = x[k] * f;
    g[k] = g[k] + p;
  }
}

void update(std::vector<float>& w, const std::vector<float>& g, float l2, float lr) {
  for (std::size_t k = 0; k < w.size(); ++k) {
    float t = l2 * w[k];
    t = t + g[k];
    t = t * lr;
    w[k] = w[k] - t;
  }
}

}  // namespace

// Weights change in place, so a cancel or an error part-way returns with the layers as updated so
// far and with the losses summed up to then.
NeuralResult<Rows> HeteroGraphSageEncoder::train(const HeteroGraph& graph, const Rows& rows) {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (config.epochs > kMaxEpochs) return neural_error(fmt::format("epochs must be at most {}", kMaxEpochs));
  if (layers.empty()) {
    loss_curve.assign(static_cast<std::size_t>(config.epochs), 0.0f);
    return rows;
  }
  const RelationNeighborLists& neighbors = graph.neighbors;
  training_neighbors = neighbors;
  loss_curve.clear();
  loss_curve.reserve(static_cast<std::size_t>(config.epochs));

  const std::uint64_t n = graph.node_count, edges = graph.edges.size();
  // An edge yields one positive and up to k negative terms, hence the divisor below: 4 negatives
  // over 10 edges scale the gradients by 1/50, while the recorded loss stays an unscaled sum.
  // Without edges the divisor is 0, but such an epoch ends before scale is read.
  const std::uint64_t k = n >= 2 ? config.negative_samples : 0;
  // Wrapping unsigned product, rounded to single precision.
  const float scale = 1.0f / static_cast<float>((k + 1) * edges);
  // Created once for all epochs, so the stream runs on and a later epoch does not start over with
  // the same draws.
  SplitMix64 draws(config.seed);
  const float lr = config.learning_rate, l2 = config.l2_regularization;
  const NeighborLists positives = all_targets(neighbors);
  const std::size_t relations = static_cast<std::size_t>(relation_lists_of(neighbors));

  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    auto cache = VL_TRY(hetero_forward(rows, layers, neighbors, config.backend, true));
    // The forward pass has already run, so its errors still surface. Leaving before the backward
    // pass means that not even L2 decay moves the weights.
    if (edges == 0) {
      loss_curve.push_back(0.0f);
      continue;
    }
    const Rows& z = cache.embeddings();
    Rows up(z.size(), std::vector<float>(static_cast<std::size_t>(output_dim), 0.0f));
    float loss = 0.0f;
    for (const HeteroTypedEdge& e : graph.edges) {
      const auto& zs = z[e.source];
      const auto& zt = z[e.target];
      // With respect to the dot product, the gradient of -log(p) is p - 1 and that of -log(1 - q)
      // is q. A dot product of 0 gives 0.5, so a linked pair gets -0.5 * scale and a drawn pair
      // +0.5 * scale. The clamps of the log terms act on the loss alone.
      const float p = link_probability(dot(zs, zt));
      loss = loss - positive_log_term(p);
      float g = p - 1.0f;
      g = g * scale;
      add_scaled(up[e.source], zt, g);
      add_scaled(up[e.target], zs, g);
      for (std::uint64_t j = 0; j < k; ++j) {
        auto w = draw_negative(positives[e.source], n, draws);
        // Nothing can be drawn when the source links to all nodes, and that holds for the
        // remaining j too.
        if (!w) break;
        const auto& zw = z[*w];
        const float q = link_probability(dot(zs, zw));
        loss = loss - negative_log_term(q);
        const float gq = q * scale;
        add_scaled(up[e.source], zw, gq);
        add_scaled(up[*w], zs, gq);
      }
    }
    loss_curve.push_back(loss);

    for (std::size_t l = layers.size(); l-- > 0;) {
      if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
      HeteroGraphSageLayer& layer = layers[l];
      const HeteroGraphSageLayerCache& c = cache.layer_caches[l];
      const std::size_t rcount = c.input.size(), in = static_cast<std::size_t>(layer.in_dim),
                        out = static_cast<std::size_t>(layer.out_dim);
      // Large layers on a back end other than "cpu" collect the gradient of the relation means in
      // g_means and hand it to the neighbours in one call after the node loop; otherwise the
      // shares are added to the neighbours on the spot.
      const bool accelerated =
          config.backend.selected != "cpu" && reaches_threshold(rcount, relations, layer.in_dim);
      std::vector<float> g_self(in * out, 0.0f), g_bias(out, 0.0f);
      std::vector<std::vector<float>> g_rel(relations, std::vector<float>(in * out, 0.0f));
      Rows below(rcount, std::vector<float>(in, 0.0f));
      std::vector<float> g_means(accelerated ? rcount * relations * in : 0, 0.0f);
      for (std::size_t v = 0; v < rcount; ++v) {
        const std::vector<float>& x = c.input[v];
        std::vector<float>& gv = below[v];
        for (std::size_t j = 0; j < out; ++j) {
          // ReLU passes no gradient where it put out 0, so such an output adds nothing to the
          // weight gradients or to `below`.
          if (c.pre_activation[v][j] <= 0.0f) continue;
          const float u = up[v][j];
          g_bias[j] = g_bias[j] + u;
          for (std::size_t m = 0; m < in; ++m) {
            const std::size_t i = m * out + j;
            const float ps = x[m] * u;
            g_self[i] = g_self[i] + ps;
            const float pg = layer.self_weight[i] * u;
            gv[m] = gv[m] + pg;
          }
          if (relations == 0 || in == 0) continue;
          for (std::size_t r = 0; r < relations; ++r) {
            const auto& list = neighbors[v][r];
            if (list.empty()) continue;
            const float* mean = c.relation_means.data() + (v * relations + r) * in;
            const float inv = 1.0f / static_cast<float>(list.size());
            const std::vector<float>& w = layer.relation_weights[r];
            for (std::size_t h = 0; h < in; ++h) {
              const std::size_t i = h * out + j;
              const float pr = mean[h] * u;
              g_rel[r][i] = g_rel[r][i] + pr;
              const float back = w[i] * u;
              if (accelerated) {
                float& gm = g_means[(v * relations + r) * in + h];
                gm = gm + back;
              } else {
                const float share = back * inv;
                // A mean over three neighbours took a third of each, so a gradient of 0.6 returns
                // 0.2 to each of them. These writes reach the rows of other nodes, so the loop
                // over v cannot be split among threads as it stands.
                for (std::uint64_t t : list) below[t][h] = below[t][h] + share;
              }
            }
          }
        }
      }
      if (accelerated) {
        auto csr = VL_TRY(stacked_relation_csr(neighbors, relations));
        const std::vector<float> stacked = stacked_copies(c.input, relations);
        // The mean gradient relation-major: block r holds node v's row at r * n + v.
        std::vector<float> out_grad(rcount * relations * in);
        for (std::size_t r = 0; r < relations; ++r)
          for (std::size_t v = 0; v < rcount; ++v)
            std::copy_n(g_means.data() + (v * relations + r) * in, in, out_grad.data() + (r * rcount + v) * in);
        // The features were stacked once per relation, so the result has a row per relation and
        // node. The loop below sums the copies into the node's one row: with 10 nodes, relation 2
        // of node 3 is row 23.
        auto scattered = VL_TRY(from_accelerator(accelerator::run_csr_diffusion_backward(
            config.backend, csr.indptr, csr.indices, csr.weights, static_cast<std::uint32_t>(in), stacked,
            out_grad)));
        const std::vector<float>& dev = scattered.first;
        for (std::size_t v = 0; v < rcount; ++v)
          for (std::size_t r = 0; r < relations; ++r)
            for (std::size_t h = 0; h < in; ++h) {
              const std::size_t at = (r * rcount + v) * in + h;
              if (at < dev.size()) below[v][h] = below[v][h] + dev[at];
            }
      }
      // The steps wait until the node loop has finished, because `below` must be computed from the
      // weights the forward pass used.
      update(layer.self_weight, g_self, l2, lr);
      for (std::size_t r = 0; r < std::min(relations, layer.relation_weights.size()); ++r)
        update(layer.relation_weights[r], g_rel[r], l2, lr);
      // The bias takes a plain gradient step without L2 decay.
      for (std::size_t o = 0; o < layer.bias.size(); ++o) {
        const float t = g_bias[o] * lr;
        layer.bias[o] = layer.bias[o] - t;
      }
      // The gradient of this layer's input is that of the output of the layer beneath. After layer
      // 0 it belongs to the feature rows and goes no further.
      up = std::move(below);
    }
  }
  // The embeddings of the last epoch were computed before its update, so one more pass is needed
  // to match the final weights.
  auto final_pass = VL_TRY(hetero_forward(rows, layers, neighbors, config.backend, false));
  return std::move(final_pass.activations.back());
}

}  // namespace venlora::neural::graphsage
