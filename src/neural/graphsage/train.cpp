// Full-batch link training of the homogeneous encoder: one forward pass, the
// link loss over every edge and its drawn negatives, a hand-written backward
// pass and one update per epoch.
//
// Determinism: the negative draws and the sum of the loss terms run in edge
// order on one thread; each pair's score, loss term and gradient factor (which
// the draws do not depend on) are computed in parallel, and each node gathers
// its output-gradient terms in pair order. The backward pass runs in parallel
// by the same kind of reordering: weight gradients per output unit over the
// nodes in order, input gradients per node as a gather over the transposed
// neighbour lists in ascending source order. Every accumulated element thus
// sees the sequence of additions of the one-thread loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "neural/graphsage/encoder.hpp"
#include "neural/graphsage/link_terms.hpp"
#include "neural/graphsage/propagation.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::graphsage {

namespace {

// Pairs scored at once: bounds the memory of the negatives whatever
// negative_samples says.
constexpr std::size_t kPairBatch = std::size_t{1} << 20;
// Chunks of the stable sort of a batch's gradient terms by node (at most).
constexpr std::size_t kSortChunks = 16;

struct Pair {
  std::uint64_t source;
  std::uint64_t other;
  bool positive;
};

// The negatives of one epoch's edge loop, the loss they make and the output
// gradient. Pairs are taken in batches: drawn in edge order, scored in
// parallel, their loss terms summed in order, then each node gathers its
// gradient terms in pair order (for a pair, the source's term before the
// other's), which is the sequence of additions of the one-thread loop.
struct LinkLoss {
  const HomogeneousGraph& graph;
  // The embeddings and the output gradient, row-major, width floats a node.
  const std::vector<float>& e;
  std::vector<float>& grad;
  SplitMix64& draws;
  std::uint64_t k;
  float scale;
  std::size_t width;
  float loss = 0.0f;
  std::vector<Pair> batch{};
  std::vector<float> logs{};
  std::vector<float> factors{};
  std::vector<std::uint64_t> offsets{};
  std::vector<std::uint64_t> cursors{};
  // A node's gradient term: the other end of the pair and the pair's factor.
  struct Term {
    std::uint64_t partner;
    float factor;
  };
  std::vector<Term> terms{};

  const float* row(std::uint64_t node) const { return e.data() + node * width; }
  float score(const Pair& p) const {
    const float* a = row(p.source);
    const float* b = row(p.other);
    float x = 0.0f;
    for (std::size_t c = 0; c < width; ++c) {
      const float product = a[c] * b[c];
      x = x + product;
    }
    return x;
  }

  std::optional<std::uint64_t> negative(std::uint64_t source) {
    const auto& excluded = graph.neighbors[source];
    if (excluded.size() >= graph.node_count) return std::nullopt;
    if (excluded.empty()) return negative_candidate(draws.next_u64(), graph.node_count);
    for (std::uint32_t d = 0; d < kRejections; ++d) {
      const std::uint64_t v = negative_candidate(draws.next_u64(), graph.node_count);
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
    const std::size_t m = batch.size();
    if (m == 0) return;
    // Every pair's term and gradient factor are its own; only their sum is
    // taken in order.
    logs.resize(m);
    factors.resize(m);
    parallel::parallel_for(
        0, m,
        [&](std::size_t i) {
          const float p = link_probability(score(batch[i]));
          if (batch[i].positive) {
            logs[i] = positive_log_term(p);
            factors[i] = (p - 1.0f) * scale;
          } else {
            logs[i] = negative_log_term(p);
            factors[i] = p * scale;
          }
        },
        1024);
    for (std::size_t i = 0; i < m; ++i) loss = loss - logs[i];
    sort_terms();
    const std::size_t n = graph.neighbors.size();
    parallel::parallel_for(
        0, n,
        [&](std::size_t x) {
          float* g = grad.data() + x * width;
          for (std::uint64_t t = offsets[x]; t < offsets[x + 1]; ++t) {
            const float* partner = row(terms[t].partner);
            const float f = terms[t].factor;
            for (std::size_t c = 0; c < width; ++c) {
              const float product = partner[c] * f;
              g[c] = product + g[c];
            }
          }
        },
        256);
    batch.clear();
  }

  // Each node's terms in pair order, for a pair the source's before the other
  // end's: a stable counting sort over fixed chunks of the batch.
  void sort_terms() {
    const std::size_t m = batch.size(), n = graph.neighbors.size();
    const std::size_t chunks = std::max<std::size_t>(1, std::min<std::size_t>(kSortChunks, m / n));
    const std::size_t per = (m + chunks - 1) / chunks;
    cursors.assign(chunks * n, 0);
    parallel::parallel_for(0, chunks, [&](std::size_t c) {
      std::uint64_t* count = cursors.data() + c * n;
      for (std::size_t i = c * per; i < std::min(m, (c + 1) * per); ++i) {
        ++count[batch[i].source];
        ++count[batch[i].other];
      }
    });
    offsets.assign(n + 1, 0);
    for (std::size_t x = 0; x < n; ++x) {
      std::uint64_t run = offsets[x];
      for (std::size_t c = 0; c < chunks; ++c) {
        const std::uint64_t t = cursors[c * n + x];
        cursors[c * n + x] = run;
        run += t;
      }
      offsets[x + 1] = run;
    }
    terms.resize(2 * m);
    parallel::parallel_for(0, chunks, [&](std::size_t c) {
      std::uint64_t* cursor = cursors.data() + c * n;
      for (std::size_t i = c * per; i < std::min(m, (c + 1) * per); ++i) {
        terms[cursor[batch[i].source]++] = {batch[i].other, factors[i]};
        terms[cursor[batch[i].other]++] = {batch[i].source, factors[i]};
      }
    });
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

// A block of in x out weights as out x in, so that one output unit's weights
// are contiguous.
std::vector<float> transposed_block(const std::vector<float>& w, std::size_t in, std::size_t out) {
  std::vector<float> t(in * out);
  for (std::size_t c = 0; c < in; ++c)
    for (std::size_t o = 0; o < out; ++o) t[o * in + c] = w[c * out + o];
  return t;
}

// The input gradient on the CPU path: per node j, the self term of j and the
// neighbour terms of every node listing j, in ascending source order and, for
// each source, output unit by output unit.
Rows cpu_input_gradient(const GraphSageLayer& layer, const GraphSageLayerCache& cache, const Rows& up,
                        const NeighborLists& neighbors, const Transposed& t) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  const std::size_t r = cache.input.size();
  const std::vector<float> self_t = transposed_block(layer.self_weight, in, out);
  const std::vector<float> neigh_t = transposed_block(layer.neigh_weight, in, out);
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
            if (self) {
              const float* w = self_t.data() + o * in;
              for (std::size_t c = 0; c < in; ++c) {
                const float p = w[c] * u;
                gj[c] = gj[c] + p;
              }
            }
            if (neighbour) {
              const float* w = neigh_t.data() + o * in;
              for (std::size_t c = 0; c < in; ++c) {
                const float p = w[c] * u;
                const float q = p * inv;
                gj[c] = gj[c] + q;
              }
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
      kNodesPerTask);
  return grad;
}

// The accelerated path: the self term and the neighbour-mean gradient per
// node, then the back end scatters the mean gradient to the neighbours.
NeuralResult<Rows> device_input_gradient(const GraphSageLayer& layer, const GraphSageLayerCache& cache,
                                         const Rows& up, const NeighborLists& neighbors,
                                         const accelerator::BackendSelection& backend) {
  const std::size_t in = static_cast<std::size_t>(layer.in_dim), out = static_cast<std::size_t>(layer.out_dim);
  const std::size_t r = cache.input.size();
  const std::vector<float> self_t = transposed_block(layer.self_weight, in, out);
  const std::vector<float> neigh_t = transposed_block(layer.neigh_weight, in, out);
  Rows grad(r), mean_grad(r);
  parallel::parallel_for(
      0, r,
      [&](std::size_t i) {
        grad[i].assign(in, 0.0f);
        mean_grad[i].assign(in, 0.0f);
        for (std::size_t o = 0; o < out; ++o) {
          if (cache.pre_activation[i][o] <= 0.0f) continue;
          const float u = up[i][o];
          const float* ws = self_t.data() + o * in;
          const float* wn = neigh_t.data() + o * in;
          for (std::size_t c = 0; c < in; ++c) {
            const float ps = ws[c] * u;
            grad[i][c] = grad[i][c] + ps;
            const float pm = wn[c] * u;
            mean_grad[i][c] = mean_grad[i][c] + pm;
          }
        }
      },
      kNodesPerTask);
  auto csr = VL_TRY(mean_csr(neighbors));
  const std::vector<float> values = flatten(cache.input), out_grad = flatten(mean_grad);
  auto scattered = VL_TRY(from_accelerator(accelerator::run_csr_diffusion_backward(
      backend, csr.indptr, csr.indices, csr.weights, static_cast<std::uint32_t>(in), values, out_grad)));
  const std::vector<float>& dev = scattered.first;
  for (std::size_t i = 0; i < r; ++i)
    for (std::size_t c = 0; c < in && i * in + c < dev.size(); ++c) grad[i][c] = grad[i][c] + dev[i * in + c];
  return grad;
}

}  // namespace

NeuralResult<float> link_loss_and_gradient(const HomogeneousGraph& graph, const std::vector<float>& e,
                                           std::vector<float>& grad, SplitMix64& draws, std::uint64_t k, float scale,
                                           std::size_t width) {
  LinkLoss link{graph, e, grad, draws, k, scale, width};
  VL_TRY(link.run());
  return link.loss;
}

std::uint64_t negative_candidate(std::uint64_t z, std::uint64_t n) {
  // The remainder of the whole draw: a double keeps only its top 53 bits, and
  // the remainder of that lands on multiples of the dropped power of two.
  return z % n;
}

NeuralResult<Rows> GraphSageEncoder::train(const HomogeneousGraph& graph, const Rows& rows) {
  VL_TRY(check_graph_rows(graph.node_count, rows));
  if (config.epochs > kMaxEpochs)
    return neural_error(fmt::format("epochs must be at most {}", kMaxEpochs));
  VL_TRY(check_link_training(!layers.empty(), graph.edges.size()));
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
    const std::vector<float> e = flatten(cache.embeddings());
    std::vector<float> grad(e.size(), 0.0f);
    const float loss = VL_TRY(link_loss_and_gradient(graph, e, grad, draws, k, scale, width));
    loss_curve.push_back(loss);

    Rows up = unflatten(grad, rows.size(), width);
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
      descend(layer.self_weight, g.self_weight, l2, lr);
      descend(layer.neigh_weight, g.neigh_weight, l2, lr);
      for (std::size_t o = 0; o < layer.bias.size(); ++o) {
        const float t = g.bias[o] * lr;
        layer.bias[o] = layer.bias[o] - t;
      }
      up = std::move(below);
    }
  }
  auto final_pass = VL_TRY(forward(rows, layers, neighbors, config.backend, false));
  VL_TRY(check_final_embeddings(final_pass.activations.back()));
  return std::move(final_pass.activations.back());
}

}  // namespace venlora::neural::graphsage
