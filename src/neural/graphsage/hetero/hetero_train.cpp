// Full-batch link training of the heterogeneous encoder: the link loss of the
// homogeneous trainer over every edge whatever its relation, negatives drawn
// outside each source's targets over all relations, and a relation-aware
// backward pass through the cached means.
//
// Determinism: the loss loop runs in edge order on the calling thread; the
// backward pass runs in parallel by reordering only: weight gradients per
// output unit over the nodes in order, input gradients per node as a gather
// in ascending source order. Every accumulated element thus sees the sequence
// of additions of the one-thread loop.
#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "neural/graphsage/hetero/hetero_encoder.hpp"
#include "neural/graphsage/link_terms.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

namespace {

// For every node t, the (source, relation) pairs whose lists hold t, by
// ascending source, then relation.
struct Sources {
  std::vector<std::uint64_t> offsets;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
};

Sources transpose(const RelationNeighborLists& neighbors, std::size_t relations) {
  Sources s;
  s.offsets.assign(neighbors.size() + 1, 0);
  for (const auto& lists : neighbors)
    for (std::size_t r = 0; r < relations; ++r)
      for (std::uint64_t t : lists[r]) ++s.offsets[t + 1];
  for (std::size_t i = 0; i < neighbors.size(); ++i) s.offsets[i + 1] += s.offsets[i];
  s.entries.resize(s.offsets.back());
  std::vector<std::uint64_t> cursor(s.offsets.begin(), s.offsets.end() - 1);
  for (std::size_t v = 0; v < neighbors.size(); ++v)
    for (std::size_t r = 0; r < relations; ++r)
      for (std::uint64_t t : neighbors[v][r]) s.entries[cursor[t]++] = {v, static_cast<std::uint32_t>(r)};
  return s;
}

struct LayerGrads {
  std::vector<float> self_weight;
  std::vector<std::vector<float>> relation_weights;
  std::vector<float> bias;
};

// One output unit per task; each element sums over the nodes in order, as
// the one-thread loop does.
LayerGrads parameter_gradients(const HeteroGraphSageLayer& layer, const HeteroGraphSageLayerCache& c, const Rows& up,
                               const RelationNeighborLists& neighbors, std::size_t relations) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  LayerGrads g{std::vector<float>(in * out, 0.0f),
               std::vector<std::vector<float>>(relations, std::vector<float>(in * out, 0.0f)),
               std::vector<float>(out, 0.0f)};
  parallel::parallel_for(0, out, [&](std::size_t j) {
    std::vector<float> gs(in, 0.0f), gr(relations * in, 0.0f);
    float gb = 0.0f;
    for (std::size_t v = 0; v < c.input.size(); ++v) {
      if (c.pre_activation[v][j] <= 0.0f) continue;
      const float u = up[v][j];
      gb = gb + u;
      const std::vector<float>& x = c.input[v];
      for (std::size_t m = 0; m < in; ++m) {
        const float ps = x[m] * u;
        gs[m] = gs[m] + ps;
      }
      for (std::size_t r = 0; r < relations; ++r) {
        if (neighbors[v][r].empty()) continue;
        const float* mean = c.relation_means.data() + (v * relations + r) * in;
        float* a = gr.data() + r * in;
        for (std::size_t h = 0; h < in; ++h) {
          const float pr = mean[h] * u;
          a[h] = a[h] + pr;
        }
      }
    }
    g.bias[j] = gb;
    for (std::size_t m = 0; m < in; ++m) {
      g.self_weight[m * out + j] = gs[m];
      for (std::size_t r = 0; r < relations; ++r) g.relation_weights[r][m * out + j] = gr[r * in + m];
    }
  });
  return g;
}

// The input gradient on the CPU path as a gather per node t: the sources
// listing t in ascending order (t's own self term at its place among them),
// each output unit in order, its relations in order, which is the sequence
// of additions of the one-thread scatter.
Rows cpu_input_gradient(const HeteroGraphSageLayer& layer, const HeteroGraphSageLayerCache& c, const Rows& up,
                        const RelationNeighborLists& neighbors, std::size_t relations, const Sources& s) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  const std::size_t n = c.input.size();
  // Each block as out x in, so that one output unit's weights are contiguous.
  auto transposed = [&](const std::vector<float>& w) {
    std::vector<float> t(in * out);
    for (std::size_t m = 0; m < in; ++m)
      for (std::size_t j = 0; j < out; ++j) t[j * in + m] = w[m * out + j];
    return t;
  };
  const std::vector<float> self_t = transposed(layer.self_weight);
  std::vector<std::vector<float>> rel_t;
  for (const auto& w : layer.relation_weights) rel_t.push_back(transposed(w));
  Rows grad(n);
  parallel::parallel_for(
      0, n,
      [&](std::size_t t) {
        std::vector<float>& gt = grad[t];
        gt.assign(in, 0.0f);
        auto visit = [&](std::size_t v, bool self, std::uint64_t begin, std::uint64_t end) {
          for (std::size_t j = 0; j < out; ++j) {
            if (c.pre_activation[v][j] <= 0.0f) continue;
            const float u = up[v][j];
            if (self) {
              const float* w = self_t.data() + j * in;
              for (std::size_t m = 0; m < in; ++m) {
                const float pg = w[m] * u;
                gt[m] = gt[m] + pg;
              }
            }
            for (std::uint64_t k = begin; k < end; ++k) {
              const std::size_t r = s.entries[k].second;
              const float inv = 1.0f / static_cast<float>(neighbors[v][r].size());
              const float* w = rel_t[r].data() + j * in;
              for (std::size_t h = 0; h < in; ++h) {
                const float back = w[h] * u;
                const float share = back * inv;
                gt[h] = gt[h] + share;
              }
            }
          }
        };
        bool self_done = false;
        std::uint64_t k = s.offsets[t];
        const std::uint64_t end = s.offsets[t + 1];
        while (k < end) {
          const std::size_t v = static_cast<std::size_t>(s.entries[k].first);
          std::uint64_t group = k;
          while (group < end && s.entries[group].first == v) ++group;
          if (!self_done && v >= t) {
            self_done = true;
            if (v == t) {
              visit(t, true, k, group);
              k = group;
              continue;
            }
            visit(t, true, 0, 0);
          }
          visit(v, false, k, group);
          k = group;
        }
        if (!self_done) visit(t, true, 0, 0);
      },
      kNodesPerTask);
  (void)relations;
  return grad;
}

// Each node's targets over all relations, ascending, without repeats.
NeighborLists all_targets(const RelationNeighborLists& neighbors) {
  NeighborLists out(neighbors.size());
  for (std::size_t v = 0; v < neighbors.size(); ++v) {
    for (const auto& list : neighbors[v]) out[v].insert(out[v].end(), list.begin(), list.end());
    std::sort(out[v].begin(), out[v].end());
    out[v].erase(std::unique(out[v].begin(), out[v].end()), out[v].end());
  }
  return out;
}

}  // namespace

NeuralResult<Rows> HeteroGraphSageEncoder::train(const HeteroGraph& graph, const Rows& rows) {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (config.epochs > kMaxEpochs) return neural_error(fmt::format("epochs must be at most {}", kMaxEpochs));
  VL_TRY(check_link_training(!layers.empty(), graph.edges.size()));
  const RelationNeighborLists& neighbors = graph.neighbors;
  training_neighbors = neighbors;
  loss_curve.clear();
  loss_curve.reserve(static_cast<std::size_t>(config.epochs));

  const std::uint64_t n = graph.node_count, edges = graph.edges.size();
  const std::uint64_t k = n >= 2 ? config.negative_samples : 0;
  // Wrapping unsigned product, rounded to single precision.
  const float scale = 1.0f / static_cast<float>((k + 1) * edges);
  SplitMix64 draws(config.seed);
  const float lr = config.learning_rate, l2 = config.l2_regularization;
  // The positives as the homogeneous trainer takes them: relations dropped,
  // each source's targets over all relations excluded from its negatives.
  HomogeneousGraph pairs;
  pairs.neighbors = all_targets(neighbors);
  pairs.edges.reserve(graph.edges.size());
  for (const HeteroTypedEdge& e : graph.edges) pairs.edges.emplace_back(e.source, e.target);
  pairs.node_count = n;
  const std::size_t width = static_cast<std::size_t>(output_dim);
  const std::size_t relations = static_cast<std::size_t>(relation_lists_of(neighbors));
  std::optional<Sources> sources;

  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    auto cache = VL_TRY(hetero_forward(rows, layers, neighbors, config.backend, true));
    const std::vector<float> z = flatten(cache.embeddings());
    std::vector<float> grad(z.size(), 0.0f);
    const float loss = VL_TRY(link_loss_and_gradient(pairs, z, grad, draws, k, scale, width));
    Rows up = unflatten(grad, rows.size(), width);
    loss_curve.push_back(loss);

    for (std::size_t l = layers.size(); l-- > 0;) {
      if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
      HeteroGraphSageLayer& layer = layers[l];
      const HeteroGraphSageLayerCache& c = cache.layer_caches[l];
      const std::size_t rcount = c.input.size(), in = static_cast<std::size_t>(layer.in_dim),
                        out = static_cast<std::size_t>(layer.out_dim);
      const bool accelerated =
          config.backend.selected != "cpu" && reaches_threshold(rcount, relations, layer.in_dim);
      LayerGrads g = parameter_gradients(layer, c, up, neighbors, relations);
      Rows below;
      std::vector<float> g_means;
      if (accelerated) {
        below.assign(rcount, std::vector<float>(in, 0.0f));
        g_means.assign(rcount * relations * in, 0.0f);
        // Per node: its self term and its mean gradients, each in output-unit order.
        parallel::parallel_for(
            0, rcount,
            [&](std::size_t v) {
              for (std::size_t j = 0; j < out; ++j) {
                if (c.pre_activation[v][j] <= 0.0f) continue;
                const float u = up[v][j];
                for (std::size_t m = 0; m < in; ++m) {
                  const float pg = layer.self_weight[m * out + j] * u;
                  below[v][m] = below[v][m] + pg;
                }
                for (std::size_t r = 0; r < relations; ++r) {
                  if (neighbors[v][r].empty()) continue;
                  float* gm = g_means.data() + (v * relations + r) * in;
                  for (std::size_t h = 0; h < in; ++h) {
                    const float back = layer.relation_weights[r][h * out + j] * u;
                    gm[h] = gm[h] + back;
                  }
                }
              }
            },
            kNodesPerTask);
      } else if (l > 0) {
        // The first layer's input gradient has no use on the CPU path.
        if (!sources) sources = transpose(neighbors, relations);
        below = cpu_input_gradient(layer, c, up, neighbors, relations, *sources);
      }
      std::vector<float>& g_self = g.self_weight;
      std::vector<float>& g_bias = g.bias;
      std::vector<std::vector<float>>& g_rel = g.relation_weights;
      if (accelerated) {
        auto csr = VL_TRY(stacked_relation_csr(neighbors, relations));
        const std::vector<float> stacked = stacked_copies(c.input, relations);
        // The mean gradient relation-major: block r holds node v's row at r * n + v.
        std::vector<float> out_grad(rcount * relations * in);
        for (std::size_t r = 0; r < relations; ++r)
          for (std::size_t v = 0; v < rcount; ++v)
            std::copy_n(g_means.data() + (v * relations + r) * in, in, out_grad.data() + (r * rcount + v) * in);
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
      descend(layer.self_weight, g_self, l2, lr);
      for (std::size_t r = 0; r < std::min(relations, layer.relation_weights.size()); ++r)
        descend(layer.relation_weights[r], g_rel[r], l2, lr);
      for (std::size_t o = 0; o < layer.bias.size(); ++o) {
        const float t = g_bias[o] * lr;
        layer.bias[o] = layer.bias[o] - t;
      }
      up = std::move(below);
    }
  }
  auto final_pass = VL_TRY(hetero_forward(rows, layers, neighbors, config.backend, false));
  VL_TRY(check_final_embeddings(final_pass.activations.back()));
  return std::move(final_pass.activations.back());
}

}  // namespace venlora::neural::graphsage
