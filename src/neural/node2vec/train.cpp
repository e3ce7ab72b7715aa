// Node2VecEncoder::train: walks, skip-gram pairs, the negative table and the
// two training paths. Everything after the walks runs on the calling thread
// in the order the stream fixes, so results do not depend on the pool.
#include <algorithm>
#include <array>
#include <cmath>

#include "accelerator/training/scalar_graph.hpp"
#include "neural/node2vec/alias.hpp"
#include "neural/node2vec/encoder.hpp"
#include "neural/node2vec/walks.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/random.hpp"

namespace venlora::neural::node2vec {

namespace {

constexpr std::uint64_t kTrainingStreamKey = 0x5EED5EEDull;
constexpr float kMinProbability = 1.1920929e-7f;
// Pairs between two looks at the cancellation flag.
constexpr std::uint64_t kCancelEvery = 4096;

// Maps a 64-bit draw to [0, 1]. The upper end is included, because the largest draws round up to
// 2^64 when converted to float.
float uniform_of(std::uint64_t z) { return static_cast<float>(z) * 0x1p-64f; }

// Positions j of window pairs with centre i in a walk of `len` nodes.
std::pair<std::uint64_t, std::uint64_t> window_of(std::uint64_t i, std::uint64_t len, std::uint64_t window) {
  // The half-open range [lo, hi) still contains i itself, and i must be below len. With i = 1, len
  // = 5 and window = 2 it is [0, 4). Testing window against len - i first keeps i + window + 1
  // from wrapping for a huge window.
  const std::uint64_t lo = i > window ? i - window : 0;
  const std::uint64_t hi = window >= len - i ? len : std::min(len, i + window + 1);
  return {lo, hi};
}

std::uint64_t pair_count(const Walks& walks, std::uint64_t window) {
  std::uint64_t total = 0;
  for (std::uint64_t w = 0; w < walks.count(); ++w) {
    const std::uint64_t len = walks.lengths[w];
    for (std::uint64_t i = 0; i < len; ++i) {
      auto [lo, hi] = window_of(i, len, window);
      // The 1 taken off is the centre. A walk of three nodes with window 1 gives 1 + 2 + 1 = 4
      // pairs, and a walk of one node gives none.
      total += hi - lo - 1;
    }
  }
  return total;
}

template <class Id>
using PairList = std::vector<std::array<Id, 2>>;

// Writes by index, so `out` must already have the size that pair_count returns for the same walks
// and window. The cast to Id loses nothing as long as every node id fits, which train ensures by
// choosing Id from node_count.
template <class Id>
void fill_pairs(const Walks& walks, std::uint64_t window, PairList<Id>& out) {
  std::size_t at = 0;
  for (std::uint64_t w = 0; w < walks.count(); ++w) {
    auto walk = walks.walk(w);
    const std::uint64_t len = walk.size();
    for (std::uint64_t i = 0; i < len; ++i) {
      auto [lo, hi] = window_of(i, len, window);
      for (std::uint64_t j = lo; j < hi; ++j)
        if (j != i) out[at++] = {static_cast<Id>(walk[i]), static_cast<Id>(walk[j])};
    }
  }
}

// Fisher-Yates over the pair positions; the order carries over to the next
// epoch. Shuffling the pairs themselves visits them as a permutation would.
template <class Id>
void shuffle(PairList<Id>& pairs, SplitMix64& rng) {
  // Runs from the last position down to 1, so lists of zero or one pair draw nothing. Otherwise it
  // takes size - 1 draws from the stream that also supplies the negatives, so a change in the
  // number of draws here changes every later sample.
  for (std::uint64_t i = pairs.size(); i-- > 1;) {
    const std::uint64_t j = rng.next_u64() % (i + 1);
    std::swap(pairs[i], pairs[j]);
  }
}

NeuralResult<AliasTable> negative_table(const Node2VecGraph& g) {
  const std::uint64_t n = g.node_count;
  std::vector<float> weights(n);
  float total = 0.0f;
  for (std::uint64_t v = 0; v < n; ++v) {
    // A node's weight is its summed outgoing edge weight to the power 0.75, with sums below 1
    // raised to 1. A sum of 16 gives 8, so that node is drawn eight times as often as one with no
    // out-entries, which keeps weight 1 and can still be sampled.
    float w = 1.0f;
    if (g.degree(v) > 0) {
      float out = 0.0f;
      for (std::uint64_t k = g.offsets[v]; k < g.offsets[v + 1]; ++k) out += g.weights[k];
      w = std::pow(std::max(out, 1.0f), 0.75f);
    }
    weights[v] = w;
    total += w;
  }
  for (float& w : weights) w = total != 0.0f ? w / total : 1.0f / static_cast<float>(n);
  auto table = AliasTable::build(weights);
  if (!table) return neural_error(std::move(table.error()));
  return std::move(*table);
}

struct Matrices {
  std::uint64_t node_count;
  std::uint64_t dim;
  std::vector<float> input;    // node_count x dim
  std::vector<float> context;  // node_count x dim
};

// Falls in a straight line from learning_rate towards 0, but not below min_learning_rate. With a
// rate of 0.02 and four steps the values before the floor are 0.02, 0.015, 0.01 and 0.005. `total`
// must not be 0; both callers raise it to at least 1.
float learning_rate_at(const Node2VecConfig& c, std::uint64_t done, std::uint64_t total) {
  const float progress = static_cast<float>(done) / static_cast<float>(total);
  return std::fmax(c.min_learning_rate, c.learning_rate * (1.0f - progress));
}

// One logistic-loss step on (input row a, context row b); both updates use
// the rows as they were before the step. The two rows never share memory,
// so each entry pair is read once and both are written from the old values.
float sgns_update(float* a, float* b, float label, float lr, float l2, std::uint64_t dim) {
  float s = 0.0f;
  for (std::uint64_t k = 0; k < dim; ++k) s += a[k] * b[k];
  float sigma;
  // Both branches take exp of a number that is not positive, so the result cannot overflow. Using
  // the second form for s = 100 would divide infinity by infinity and give NaN.
  if (s >= 0.0f) {
    sigma = 1.0f / (1.0f + std::exp(-s));
  } else {
    const float e = std::exp(s);
    sigma = e / (e + 1.0f);
  }
  // Positive for label 1, which pulls the two rows together, and negative for label 0, which
  // pushes them apart. At s = 0 with lr = 0.02 it is +0.01 or -0.01.
  const float g = (label - sigma) * lr;
  if (l2 > 0.0f) {
    // Regularisation shrinks the row after the gradient has been added: lr = 0.02 and l2 = 0.1
    // multiply every entry by 0.998.
    const float decay = 1.0f - lr * l2;
    for (std::uint64_t k = 0; k < dim; ++k) {
      const float ak = a[k], bk = b[k];
      a[k] = (ak + g * bk) * decay;
      b[k] = (bk + g * ak) * decay;
    }
  } else {
    for (std::uint64_t k = 0; k < dim; ++k) {
      const float ak = a[k], bk = b[k];
      a[k] = ak + g * bk;
      b[k] = bk + g * ak;
    }
  }
  const float pi = label == 1.0f ? sigma : 1.0f - sigma;
  // The floor limits one example's loss to about 15.94 instead of infinity. The argument order
  // matters: std::max returns its first argument when a comparison with NaN fails, so a NaN
  // reaches the loss curve and the finiteness check in train can refuse the fit.
  return -std::log(std::max(pi, kMinProbability));
}

template <class Id>
NeuralResult<std::vector<float>> train_cpu(const Node2VecConfig& c, PairList<Id>& pairs, const AliasTable& negatives,
                                           SplitMix64& rng, Matrices& m) {
  const std::uint64_t dim = m.dim;
  // Progress is counted in pairs, not examples, so a positive example and its negatives share one
  // learning rate.
  const std::uint64_t total = std::max<std::uint64_t>(memory::saturating_mul(pairs.size(), c.epochs), 1);
  const float pair_count = static_cast<float>(pairs.size());
  std::vector<float> curve;
  std::uint64_t t = 0;
  for (std::uint64_t e = 0; e < c.epochs; ++e) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    shuffle(pairs, rng);
    float loss = 0.0f;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i % kCancelEvery == kCancelEvery - 1 && cancel::requested()) return neural_error(cancel::kCancelledMessage);
      const std::uint64_t centre = pairs[i][0], other = pairs[i][1];
      const float lr = learning_rate_at(c, t, total);
      float* a = m.input.data() + centre * dim;
      // `a` is updated in place, so each negative that follows starts from the row as the positive
      // and the earlier negatives left it.
      loss += sgns_update(a, m.context.data() + other * dim, 1.0f, lr, c.l2_regularization, dim);
      for (std::uint64_t k = 0; k < c.negative_samples; ++k) {
        // A huge negative count alone could run for days: it stops on request too.
        if (k % kCancelEvery == kCancelEvery - 1 && cancel::requested()) return neural_error(cancel::kCancelledMessage);
        // Separate initialisers fix which draw is z1 and which is z2; two calls written as
        // function arguments would have no guaranteed order.
        const std::uint64_t z1 = rng.next_u64(), z2 = rng.next_u64();
        const std::uint64_t n = negatives.sample(z1, z2);
        // A draw that hits the true context is dropped, not repeated, so a pair may train on fewer
        // than negative_samples negatives. Its two draws are spent all the same.
        if (n == other) continue;
        loss += sgns_update(a, m.context.data() + n * dim, 0.0f, lr, c.l2_regularization, dim);
      }
      ++t;
    }
    // The sum is divided by the number of pairs, so one value covers a positive and its negatives
    // together. The backend path divides by examples and uses a squared error, so curves from the
    // two paths are not on the same scale.
    curve.push_back(loss / pair_count);
  }
  return curve;
}

// One batch as a scalar expression graph: per example the dot product of an
// input and a context row, its sigmoid's squared distance from the label,
// summed and divided by the batch size. The arrays are kept between batches.
struct BatchGraph {
  // Five parallel arrays with one entry per graph node, where the index is the node's id. Operands
  // are pushed before the nodes that use them, so left and right point backwards.
  std::vector<float> values;
  std::vector<std::uint8_t> opcodes;
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> right;
  std::vector<std::uint32_t> params;

  // These numbers are handed to the accelerator's train step as raw bytes, so they cannot be
  // renumbered on this side alone.
  enum : std::uint8_t { kConstant = 0, kParameter = 1, kAdd = 2, kMultiply = 3, kDivide = 4, kSigmoid = 9 };

  std::uint32_t push(float value, std::uint8_t op, std::uint32_t l, std::uint32_t r, std::uint32_t param) {
    const auto id = static_cast<std::uint32_t>(values.size());
    values.push_back(value);
    opcodes.push_back(op);
    left.push_back(l);
    right.push_back(r);
    params.push_back(param);
    return id;
  }

  struct Example {
    std::uint64_t centre;
    std::uint64_t other;
    float label;
  };

  // Returns the output node.
  std::uint32_t build(std::span<const Example> batch, std::uint64_t node_count, std::uint64_t dim) {
    values.clear();
    opcodes.clear();
    left.clear();
    right.clear();
    params.clear();
    // A single zero constant starts both the loss sum and every example's dot product. Apart from
    // constants, nodes are pushed with the value 0.0f.
    const std::uint32_t zero = push(0.0f, kConstant, 0, 0, 0);
    std::uint32_t loss = zero;
    for (const Example& ex : batch) {
      std::uint32_t acc = zero;
      for (std::uint64_t k = 0; k < dim; ++k) {
        const std::uint32_t a = push(0.0f, kParameter, 0, 0, static_cast<std::uint32_t>(ex.centre * dim + k));
        // Parameters are numbered with all input rows first and all context rows after them,
        // matching the copies in train_backend. With 10 nodes and dim 4, node 2 has its input row
        // at 8 and its context row at 48. The 32-bit cast relies on the range check made there.
        const std::uint32_t b =
            push(0.0f, kParameter, 0, 0, static_cast<std::uint32_t>((node_count + ex.other) * dim + k));
        const std::uint32_t product = push(0.0f, kMultiply, a, b, 0);
        acc = push(0.0f, kAdd, acc, product, 0);
      }
      const std::uint32_t g = push(0.0f, kSigmoid, acc, acc, 0);
      // The label goes in negated because the graph subtracts by adding: d is the sigmoid minus
      // the label.
      const std::uint32_t l = push(-ex.label, kConstant, 0, 0, 0);
      const std::uint32_t d = push(0.0f, kAdd, g, l, 0);
      const std::uint32_t q = push(0.0f, kMultiply, d, d, 0);
      loss = push(0.0f, kAdd, loss, q, 0);
    }
    const std::uint32_t count = push(static_cast<float>(batch.size()), kConstant, 0, 0, 0);
    return push(0.0f, kDivide, loss, count, 0);
  }
};

template <class Id>
NeuralResult<std::vector<float>> train_backend(const Node2VecConfig& c, const accelerator::BackendSelection& backend,
                                               PairList<Id>& pairs, const AliasTable& negatives, SplitMix64& rng,
                                               Matrices& m) {
  const std::uint64_t n = m.node_count, dim = m.dim;
  const std::uint64_t parameter_count = memory::saturating_mul(2 * n, dim);
  // This must match what build pushes: four nodes per dimension and five more per example, plus
  // the zero, the count and the division. For dim 64 that is 128 x 261 + 3 = 33411 nodes.
  const std::uint64_t graph_nodes = memory::saturating_mul(kBatchExamples, memory::saturating_mul(4, dim) + 5) + 3;
  if (parameter_count > 0xFFFFFFFFull || graph_nodes > 0xFFFFFFFFull)
    return neural_error("node_count and dim exceed the 32-bit range of the scalar-graph back ends");
  // The 3 stands for `parameters`, `first` and `second`. The 17 bytes per graph node are four
  // 4-byte entries and one opcode byte.
  if (!memory::fits_in_memory(parameter_count, 3 * sizeof(float)) || !memory::fits_in_memory(graph_nodes, 17))
    return neural_error("node_count and dim are too large to hold the training state");
  std::vector<float> parameters(parameter_count);
  std::copy(m.input.begin(), m.input.end(), parameters.begin());
  std::copy(m.context.begin(), m.context.end(), parameters.begin() + n * dim);
  // Both buffers start at zero and are passed to every step of the fit. Like the step number s +
  // 1, they carry on across epochs.
  std::vector<float> first(parameter_count, 0.0f), second(parameter_count, 0.0f);

  const std::uint64_t examples_per_epoch = memory::saturating_mul(pairs.size(), c.negative_samples + 1);
  // Rounds up without adding first, which could wrap: 5000 examples make 39 full batches and one
  // partial, so 40. Dropped negatives can make the real number smaller, so `steps` is an upper
  // bound and the learning rate may stop short of its final value.
  const std::uint64_t batches_per_epoch =
      examples_per_epoch / kBatchExamples + (examples_per_epoch % kBatchExamples != 0 ? 1 : 0);
  const std::uint64_t steps = std::max<std::uint64_t>(memory::saturating_mul(c.epochs, batches_per_epoch), 1);
  std::uint64_t s = 0;

  BatchGraph graph;
  std::vector<BatchGraph::Example> batch;
  batch.reserve(kBatchExamples);
  float epoch_sum = 0.0f;
  std::uint64_t epoch_examples = 0;
  auto flush = [&]() -> NeuralStatus {
    if (batch.empty()) return {};
    const float lr = learning_rate_at(c, s, steps);
    const std::uint32_t output = graph.build(batch, n, dim);
    auto loss = VL_TRY(from_accelerator(accelerator::run_scalar_graph_train_step(
        backend, graph.values, graph.opcodes, graph.left, graph.right, graph.params, output, parameters, first,
        second, s + 1, lr, c.l2_regularization)));
    ++s;
    // The graph's output is a batch mean, so it is multiplied back by the batch size. Otherwise a
    // short last batch would count as much as a full one in the epoch's loss.
    epoch_sum += loss * static_cast<float>(batch.size());
    epoch_examples += batch.size();
    batch.clear();
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    return {};
  };

  std::vector<float> curve;
  for (std::uint64_t e = 0; e < c.epochs; ++e) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    shuffle(pairs, rng);
    epoch_sum = 0.0f;
    epoch_examples = 0;
    for (const auto& [centre, other] : pairs) {
      batch.push_back({centre, other, 1.0f});
      if (batch.size() == kBatchExamples) VL_TRY(flush());
      for (std::uint64_t k = 0; k < c.negative_samples; ++k) {
        const std::uint64_t z1 = rng.next_u64(), z2 = rng.next_u64();
        const std::uint64_t neg = negatives.sample(z1, z2);
        if (neg == other) continue;
        batch.push_back({centre, neg, 0.0f});
        if (batch.size() == kBatchExamples) VL_TRY(flush());
      }
    }
    // Trains the partial batch left at the end of the epoch, so no batch spans two epochs and the
    // loss covers all of this epoch's examples. With nothing left over it does nothing.
    VL_TRY(flush());
    curve.push_back(epoch_sum / static_cast<float>(std::max<std::uint64_t>(epoch_examples, 1)));
  }
  std::copy(parameters.begin(), parameters.begin() + n * dim, m.input.begin());
  std::copy(parameters.begin() + n * dim, parameters.end(), m.context.begin());
  return curve;
}

bool uses_backend_path(const Node2VecConfig& c, const accelerator::BackendSelection& backend, std::uint64_t pairs) {
  if (backend.selected == "cpu") return false;
  const std::uint64_t per_epoch = memory::saturating_mul(pairs, c.negative_samples + 1);
  // A product too large for 64 bits is certainly above the threshold, so it is answered before the
  // multiplication could wrap. With 1000 pairs and 5 negatives, 3 epochs give 18000 examples and
  // take the backend, while 2 give 12000 and stay on the CPU.
  if (per_epoch != 0 && c.epochs > memory::kSaturated / per_epoch) return true;
  return per_epoch * c.epochs >= kBackendWorkThreshold;
}

template <class Id>
NeuralResult<std::vector<float>> train_pairs(const Node2VecConfig& c, const accelerator::BackendSelection& backend,
                                             const Node2VecGraph& graph, const Walks& walks, std::uint64_t count,
                                             SplitMix64& rng, Matrices& m) {
  // A pair takes 8 bytes with 32-bit ids and 16 with 64-bit ids, so the limit depends on Id.
  if (!memory::fits_in_memory(count, sizeof(std::array<Id, 2>)))
    return neural_error("the walks give too many skip-gram pairs to hold");
  PairList<Id> pairs(count);
  fill_pairs(walks, c.window_size, pairs);
  const bool backend_path = uses_backend_path(c, backend, count);
  auto negatives = VL_TRY(negative_table(graph));
  if (backend_path) return train_backend(c, backend, pairs, negatives, rng, m);
  return train_cpu(c, pairs, negatives, rng, m);
}

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

Rows rows_of(const std::vector<float>& flat, std::uint64_t count, std::uint64_t dim) {
  Rows rows(count);
  for (std::uint64_t v = 0; v < count; ++v) rows[v].assign(flat.begin() + v * dim, flat.begin() + (v + 1) * dim);
  return rows;
}

}  // namespace

std::vector<Edge> skipgram_pairs(std::span<const std::uint64_t> walk, std::uint64_t window_size) {
  // Wraps the single walk as a set of one, so this function and training share the same counting
  // and filling code and cannot disagree on pair order.
  Walks one;
  one.walk_length = walk.size();
  one.nodes.assign(walk.begin(), walk.end());
  one.lengths = {walk.size()};
  PairList<std::uint64_t> pairs(pair_count(one, window_size));
  fill_pairs(one, window_size, pairs);
  std::vector<Edge> out;
  for (const auto& [a, b] : pairs) out.emplace_back(a, b);
  return out;
}

NeuralResult<Rows> Node2VecEncoder::train(std::uint64_t node_count, std::span<const Edge> edges,
                                          const std::optional<std::vector<double>>& edge_weights) {
  const Node2VecConfig& c = config;
  if (node_count == 0) return neural_error("node_count must be positive");
  auto weights = VL_TRY(resolve_edge_weights(edges.size(), edge_weights));
  // With p and q both 1 the bias factors change nothing, so build can skip the neighbour table.
  const bool second_order = !(c.p == 1.0f && c.q == 1.0f);
  auto graph = VL_TRY(Node2VecGraph::build(node_count, edges, weights, second_order));
  const std::uint64_t cells = memory::saturating_mul(node_count, c.dim);
  if (!memory::fits_in_memory(cells, 2 * sizeof(float)))
    return neural_error("node_count and dim are too large to hold the embeddings");
  if (!memory::fits_in_memory(c.epochs, sizeof(float))) return neural_error("epochs is too large to hold the loss curve");
  auto walks = VL_TRY(generate_walks(c, graph));

  Matrices m{node_count, c.dim, std::vector<float>(cells), std::vector<float>(cells, 0.0f)};
  // The initial vectors, then the shuffles and the negatives all draw from this one stream. An
  // extra draw anywhere shifts everything after it and changes the result for a given seed.
  SplitMix64 rng(c.seed ^ kTrainingStreamKey);
  const float scale = 0.5f / static_cast<float>(std::max<std::uint64_t>(c.dim, 1));
  // Entries start within 0.5 / dim of zero, about 0.0078 for dim 64. Context rows start at exactly
  // zero, so the input rows must not: if both were zero, every update would be zero too.
  for (float& x : m.input) x = ((uniform_of(rng.next_u64()) - 0.5f) * 2.0f) * scale;

  const std::uint64_t count = pair_count(walks, c.window_size);
  // Without a pair nothing is learned: the fit would hand back its random
  // starting vectors as if trained.
  if (count == 0) {
    if (c.walk_length < 2)
      return neural_error("walk_length 1 forms no skip-gram pair: a walk needs at least 2 nodes to train on");
    return neural_error("the graph has no edge of non-zero weight, so the walks form no skip-gram pair to train on");
  }
  std::vector<float> curve;
  // The largest id is node_count - 1, so it fits in 32 bits here, and the pair list takes half the
  // memory.
  if (node_count <= 0xFFFFFFFFull) {
    curve = VL_TRY(train_pairs<std::uint32_t>(c, backend, graph, walks, count, rng, m));
  } else {
    curve = VL_TRY(train_pairs<std::uint64_t>(c, backend, graph, walks, count, rng, m));
  }

  if (c.normalize) {
    for (std::uint64_t v = 0; v < node_count; ++v) {
      float* row = m.input.data() + v * c.dim;
      float ss = 0.0f;
      for (std::uint64_t k = 0; k < c.dim; ++k) ss += row[k] * row[k];
      // An all-zero row is left alone, since dividing by its norm would turn it into NaN. Only the
      // input rows are scaled; the context rows stay as trained.
      if (ss > 0.0f) {
        const float norm = std::sqrt(ss);
        for (std::uint64_t k = 0; k < c.dim; ++k) row[k] /= norm;
      }
    }
  }
  if (!all_finite(m.input) || !all_finite(curve))
    return neural_error("training diverged: the embeddings or the loss are not finite");

  // All copies are made before the first member changes, and the assignments after them only move
  // vectors. A failed allocation therefore cannot leave the encoder with members from two fits.
  Rows result = rows_of(m.input, node_count, c.dim);
  Rows kept = result;
  Rows context = rows_of(m.context, node_count, c.dim);
  embeddings = std::move(kept);
  context_embeddings = std::move(context);
  loss_curve = std::move(curve);
  return result;
}

}  // namespace venlora::neural::node2vec
