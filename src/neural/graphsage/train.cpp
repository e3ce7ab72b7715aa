// Full-batch link training of the homogeneous encoder: one forward pass, the
// link loss over every edge and its drawn negatives, a hand-written backward
// pass and one update per epoch.
//
// Determinism: the negative draws, the loss and the accumulation of the output
// gradient run in edge order on one thread; only the pair scores (which the
// draws do not depend on) are computed in parallel. The backward pass runs in
// parallel by a reordering that keeps, for every accumulated element, the
// sequence of additions of the sequential loop: weight gradients per output
// unit over the nodes in order, and input gradients per node as a gather over
// the transposed neighbour lists in ascending source order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/propagation.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

namespace {

// A loss curve longer than this cannot be recorded; no run that long could
// finish anyway.
constexpr std::uint64_t kMaxEpochs = std::uint64_t{1} << 28;
// Pairs scored at once: bounds the memory of the negatives whatever
// negative_samples says.
constexpr std::size_t kPairBatch = std::size_t{1} << 20;
constexpr std::size_t kNodeGrain = 64;
constexpr std::uint32_t kRejections = 32;

const float kPositiveCeiling = std::bit_cast<float>(0x3F7FFFFEu);  // 0.99999988
const float kProbabilityFloor = std::bit_cast<float>(0x34000000u);  // 2^-23

float probability(float x) {
  if (x >= 0.0f) {
    const float q = std::exp(-x);
    return 1.0f / (1.0f + q);
  }
  const float q = std::exp(x);
  return q / (1.0f + q);
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  float x = 0.0f;
  for (std::size_t c = 0; c < n; ++c) {
    const float product = a[c] * b[c];
    x = x + product;
  }
  return x;
}

// G[a] += e[b] * g, then G[b] += e[a] * g, component by component.
void accumulate(Rows& grad, const Rows& e, std::uint64_t a, std::uint64_t b, float g, std::size_t width) {
  for (std::size_t c = 0; c < width; ++c) {
    const float pa = e[b][c] * g;
    grad[a][c] = pa + grad[a][c];
    const float pb = e[a][c] * g;
    grad[b][c] = pb + grad[b][c];
  }
}

struct Pair {
  std::uint64_t source;
  std::uint64_t other;
  bool positive;
};

// The negatives of one epoch's edge loop and the loss they make.
struct LinkLoss {
  const HomogeneousGraph& graph;
  const Rows& e;
  Rows& grad;
  SplitMix64& draws;
  std::uint64_t k;
  float scale;
  std::size_t width;
  float loss = 0.0f;
  std::vector<Pair> batch;
  std::vector<float> scores;

  std::uint64_t candidate() {
    const double v = static_cast<double>(draws.next_u64());
    return static_cast<std::uint64_t>(std::fmod(v, static_cast<double>(graph.node_count)));
  }

  // The next negative for `source`, or none when every node is excluded.
  std::optional<std::uint64_t> negative(std::uint64_t source) {
    const auto& excluded = graph.neighbors[source];
    if (excluded.size() >= graph.node_count) return std::nullopt;
    if (excluded.empty()) return candidate();
    for (std::uint32_t d = 0; d < kRejections; ++d) {
      const std::uint64_t v = candidate();
      if (!std::binary_search(excluded.begin(), excluded.end(), v)) return v;
    }
    std::uint64_t smallest = 0;
    for (std::uint64_t id : excluded) {
      if (id != smallest) break;
      ++smallest;
    }
    return smallest;
  }

  void flush() {
    scores.resize(batch.size());
    parallel::parallel_for(
        0, batch.size(), [&](std::size_t i) { scores[i] = dot(e[batch[i].source], e[batch[i].other]); }, 1024);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Pair& pair = batch[i];
      const float p = probability(scores[i]);
      if (pair.positive) {
        loss = loss - std::log(std::min(kPositiveCeiling, std::max(kProbabilityFloor, p)));
        const float g = (p - 1.0f) * scale;
        accumulate(grad, e, pair.source, pair.other, g, width);
      } else {
        loss = loss - std::log(std::max(1.0f - p, kProbabilityFloor));
        const float g = p * scale;
        accumulate(grad, e, pair.source, pair.other, g, width);
      }
    }
    batch.clear();
  }

  NeuralStatus run() {
    for (const auto& [s, t] : graph.edges) {
      batch.push_back({s, t, true});
      for (std::uint64_t j = 0; j < k; ++j) {
        auto v = negative(s);
        if (!v) break;
        batch.push_back({s, *v, false});
        if (batch.size() >= kPairBatch) {
          flush();
          if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
        }
      }
      if (batch.size() >= kPairBatch) flush();
    }
    flush();
    return {};
  }
};

// For every node, the nodes whose neighbour lists hold it, ascending.
struct Transposed {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint64_t> sources;
};

Transposed transpose(const NeighborLists& neighbors) {
  Transposed t;
  t.offsets.assign(neighbors.size() + 1, 0);
  for (const auto& list : neighbors)
    for (std::uint64_t j : list) ++t.offsets[j + 1];
  for (std::size_t i = 0; i < neighbors.size(); ++i) t.offsets[i + 1] += t.offsets[i];
  t.sources.resize(t.offsets.back());
  std::vector<std::uint64_t> cursor(t.offsets.begin(), t.offsets.end() - 1);
  for (std::size_t i = 0; i < neighbors.size(); ++i)
    for (std::uint64_t j : neighbors[i]) t.sources[cursor[j]++] = i;
  return t;
}

struct LayerGradients {
  std::vector<float> self_weight;
  std::vector<float> neigh_weight;
  std::vector<float> bias;
};

// The weight and bias gradients, one output unit per task.
LayerGradients parameter_gradients(const GraphSageLayer& layer, const GraphSageLayerCache& cache, const Rows& up) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  LayerGradients g{std::vector<float>(in * out, 0.0f), std::vector<float>(in * out, 0.0f),
                   std::vector<float>(out, 0.0f)};
  parallel::parallel_for(0, out, [&](std::size_t o) {
    std::vector<float> gs(in, 0.0f), gn(in, 0.0f);
    float gb = 0.0f;
    for (std::size_t i = 0; i < cache.input.size(); ++i) {
      if (cache.pre_activation[i][o] <= 0.0f) continue;
      const float u = up[i][o];
      gb = gb + u;
      const std::vector<float>& x = cache.input[i];
      const std::vector<float>& m = cache.neighbor_mean[i];
      for (std::size_t c = 0; c < in; ++c) {
        const float ps = x[c] * u;
        gs[c] = gs[c] + ps;
        const float pn = m[c] * u;
        gn[c] = gn[c] + pn;
      }
    }
    g.bias[o] = gb;
    for (std::size_t c = 0; c < in; ++c) {
      g.self_weight[c * out + o] = gs[c];
      g.neigh_weight[c * out + o] = gn[c];
    }
  });
  return g;
}

// The input gradient on the CPU path: per node j, the self term of j and the
// neighbour terms of every node listing j, in ascending source order and, for
// each source, output unit by output unit.
Rows cpu_input_gradient(const GraphSageLayer& layer, const GraphSageLayerCache& cache, const Rows& up,
                        const NeighborLists& neighbors, const Transposed& t) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  const std::size_t r = cache.input.size();
  Rows grad(r);
  parallel::parallel_for(
      0, r,
      [&](std::size_t j) {
        std::vector<float>& gj = grad[j];
        gj.assign(in, 0.0f);
        auto visit = [&](std::size_t i, bool self, bool neighbour) {
          const float inv = neighbour ? 1.0f / static_cast<float>(neighbors[i].size()) : 0.0f;
          for (std::size_t o = 0; o < out; ++o) {
            if (cache.pre_activation[i][o] <= 0.0f) continue;
            const float u = up[i][o];
            if (self)
              for (std::size_t c = 0; c < in; ++c) {
                const float p = layer.self_weight[c * out + o] * u;
                gj[c] = gj[c] + p;
              }
            if (neighbour)
              for (std::size_t c = 0; c < in; ++c) {
                const float p = layer.neigh_weight[c * out + o] * u;
                const float q = p * inv;
                gj[c] = gj[c] + q;
              }
          }
        };
        bool self_done = false;
        for (std::uint64_t k = t.offsets[j]; k < t.offsets[j + 1]; ++k) {
          const std::size_t i = static_cast<std::size_t>(t.sources[k]);
          if (!self_done && i >= j) {
            self_done = true;
            if (i == j) {
              visit(j, true, true);
              continue;
            }
            visit(j, true, false);
          }
          visit(i, false, true);
        }
        if (!self_done) visit(j, true, false);
      },
      kNodeGrain);
  return grad;
}

// The accelerated path: the self term and the neighbour-mean gradient per
// node, then the back end scatters the mean gradient to the neighbours.
NeuralResult<Rows> device_input_gradient(const GraphSageLayer& layer, const GraphSageLayerCache& cache,
                                         const Rows& up, const NeighborLists& neighbors,
                                         const accelerator::BackendSelection& backend) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  const std::size_t r = cache.input.size();
  Rows grad(r), mean_grad(r);
  parallel::parallel_for(
      0, r,
      [&](std::size_t i) {
        grad[i].assign(in, 0.0f);
        mean_grad[i].assign(in, 0.0f);
        for (std::size_t o = 0; o < out; ++o) {
          if (cache.pre_activation[i][o] <= 0.0f) continue;
          const float u = up[i][o];
          for (std::size_t c = 0; c < in; ++c) {
            const float ps = layer.self_weight[c * out + o] * u;
            grad[i][c] = grad[i][c] + ps;
            const float pm = layer.neigh_weight[c * out + o] * u;
            mean_grad[i][c] = mean_grad[i][c] + pm;
          }
        }
      },
      kNodeGrain);
  auto csr = VL_TRY(mean_csr(neighbors));
  const std::vector<float> values = flatten(cache.input), out_grad = flatten(mean_grad);
  auto scattered = VL_TRY(from_accelerator(accelerator::run_csr_diffusion_backward(
      backend, csr.indptr, csr.indices, csr.weights, static_cast<std::uint32_t>(in), values, out_grad)));
  const std::vector<float>& dev = scattered.first;
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t c = 0; c < in && i * in + c < dev.size(); ++c) grad[i][c] = grad[i][c] + dev[i * in + c];
  return grad;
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

NeuralResult<Rows> GraphSageEncoder::train(const HomogeneousGraph& graph, const Rows& rows) {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (config.epochs > kMaxEpochs)
    return neural_error(fmt::format("epochs must be at most {}", kMaxEpochs));
  if (layers.empty()) {
    loss_curve.assign(static_cast<std::size_t>(config.epochs), 0.0f);
    return rows;
  }
  const NeighborLists neighbors = config.add_self_loop ? add_self_loops(graph.neighbors) : graph.neighbors;
  training_neighbors = neighbors;
  loss_curve.clear();

  const std::uint64_t n = graph.node_count, edges = graph.edges.size();
  const std::uint64_t k = n >= 2 ? config.negative_samples : 0;
  // Wrapping unsigned product, rounded to single precision.
  const float scale = 1.0f / static_cast<float>(edges * (k + 1));
  SplitMix64 draws(config.seed);
  const std::size_t width = static_cast<std::size_t>(output_dim);
  std::optional<Transposed> transposed;
  const float lr = config.learning_rate, l2 = config.l2_regularization;

  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    auto cache = VL_TRY(forward(rows, layers, neighbors, config.backend, true));
    const Rows& e = cache.embeddings();
    Rows grad(rows.size(), std::vector<float>(width, 0.0f));
    LinkLoss link{graph, e, grad, draws, k, scale, width, 0.0f, {}, {}};
    if (edges > 0) VL_TRY(link.run());
    loss_curve.push_back(link.loss);
    if (edges == 0) continue;

    Rows up = std::move(grad);
    for (std::size_t l = layers.size(); l-- > 0;) {
      GraphSageLayer& layer = layers[l];
      const GraphSageLayerCache& c = cache.layer_caches[l];
      const bool accelerated = config.backend.selected != "cpu" && reaches_threshold(c.input.size(), layer.in_dim);
      LayerGradients g = parameter_gradients(layer, c, up);
      Rows below;
      if (accelerated) {
        below = VL_TRY(device_input_gradient(layer, c, up, neighbors, config.backend));
      } else if (l > 0) {
        // The first layer's input gradient has no use on the CPU path.
        if (!transposed) transposed = transpose(neighbors);
        below = cpu_input_gradient(layer, c, up, neighbors, *transposed);
      }
      update(layer.self_weight, g.self_weight, l2, lr);
      update(layer.neigh_weight, g.neigh_weight, l2, lr);
      for (std::size_t o = 0; o < layer.bias.size(); ++o) {
        const float t = g.bias[o] * lr;
        layer.bias[o] = layer.bias[o] - t;
      }
      up = std::move(below);
    }
  }
  auto final_pass = VL_TRY(forward(rows, layers, neighbors, config.backend, false));
  return std::move(final_pass.activations.back());
}

}  // namespace venlora::neural::graphsage
