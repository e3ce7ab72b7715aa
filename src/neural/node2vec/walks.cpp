/*
 * Grows walks over the graph by weighted draws among the current node's out-entries, normally
 * through alias tables. Tables that depend only on the plain edge weights are built once and
 * shared read-only by the workers, while biased steps build theirs afresh in scratch memory. Every
 * walk seeds its own random stream from its index and writes to its own slots, so the scheduling
 * of the workers does not affect the nodes chosen.
 */
#include "neural/node2vec/walks.hpp"

#include <optional>
#include <string_view>

#include "neural/node2vec/alias.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::neural::node2vec {

namespace {

// The plain-weight table of every node with out-entries: the first step of a
// walk, and every step when p = q = 1, draws from exactly these tables, so
// they are built once rather than at each step (the result is the same).
struct FirstOrderTables {
  // Both arrays run parallel to the graph's targets, so node v's table lies at the same offsets as
  // its entries. The 32-bit indices are enough because generate_walks builds these tables only for
  // at most 0xFFFFFFFF entries.
  std::vector<float> prob;
  std::vector<std::uint32_t> alias;  // index within the node's entries
};

NeuralResult<FirstOrderTables> first_order_tables(const Node2VecGraph& g) {
  FirstOrderTables t;
  t.prob.resize(g.targets.size());
  t.alias.resize(g.targets.size());
  const std::size_t grain = 256;
  auto built = parallel::try_for_each(
      static_cast<std::size_t>(g.node_count),
      [&](std::size_t v) -> NeuralStatus {
        const std::uint64_t lo = g.offsets[v], d = g.degree(v);
        if (d == 0) return {};
        // One scratch per worker thread saves an allocation for each node. The output ranges of
        // different nodes do not overlap, so the workers need no lock.
        thread_local AliasScratch scratch;
        std::string_view failed = build_alias<std::uint32_t>(
            std::span<const float>(g.weights).subspan(lo, d), std::span<float>(t.prob).subspan(lo, d),
            std::span<std::uint32_t>(t.alias).subspan(lo, d), scratch);
        if (!failed.empty()) return neural_error(std::string(failed));
        return {};
      },
      grain);
  if (!built) return std::unexpected(std::move(built.error()));
  return t;
}

struct Walker {
  const Node2VecConfig& config;
  const Node2VecGraph& graph;
  const FirstOrderTables* tables;  // null: every table built at its step
  bool first_order;
  float inv_p;
  float inv_q;

  // Scratch of the second-order steps, reused from walk to walk.
  struct Scratch {
    std::vector<float> weights;
    std::vector<float> prob;
    std::vector<std::uint64_t> alias;
    AliasScratch alias_scratch;
  };

  // Writes the walk into out (walk_length slots); returns its length.
  NeuralResult<std::uint64_t> walk(std::uint64_t w, std::uint64_t* out, Scratch& scratch) const {
    SplitMix64 rng(walk_stream_seed(config.seed, w));
    // Start nodes take turns: with 5 nodes, walks 0, 5 and 10 all start at node 0. A count of
    // node_count x walks_per_node thus starts every node equally often.
    out[0] = w % graph.node_count;
    std::uint64_t len = 1;
    while (len < config.walk_length) {
      const std::uint64_t cur = out[len - 1];
      const std::uint64_t lo = graph.offsets[cur], d = graph.degree(cur);
      // A node without out-entries ends the walk early. The remaining slots are not written, so
      // readers must go by the returned length.
      if (d == 0) break;
      std::uint64_t pick;
      if (len == 1 || first_order) {
        if (tables != nullptr) {
          const std::uint64_t z1 = rng.next_u64(), z2 = rng.next_u64();
          pick = sample_alias<std::uint32_t>(std::span<const float>(tables->prob).subspan(lo, d),
                                             std::span<const std::uint32_t>(tables->alias).subspan(lo, d), z1, z2);
        } else {
          pick = VL_TRY(pick_from(std::span<const float>(graph.weights).subspan(lo, d), rng, scratch));
        }
      } else {
        const std::uint64_t prev = out[len - 2];
        scratch.weights.resize(d);
        for (std::uint64_t k = 0; k < d; ++k) {
          const std::uint64_t x = graph.targets[lo + k];
          const float wt = graph.weights[lo + k];
          // With p = 4 and q = 0.5 an edge of weight 1 counts 0.25 if it returns to the previous
          // node, 1 if it leads to a neighbour of that node, and 2 otherwise. Adjacency ignores
          // direction, so an edge from x to prev is enough.
          if (x == prev) scratch.weights[k] = wt * inv_p;
          else if (graph.adjacent(prev, x)) scratch.weights[k] = wt;
          else scratch.weights[k] = wt * inv_q;
        }
        pick = VL_TRY(pick_from(scratch.weights, rng, scratch));
      }
      // `pick` is an index within the node's own entries and needs `lo` added to become a position
      // in targets.
      out[len++] = graph.targets[lo + pick];
    }
    return len;
  }

  // The step's choice among weights, as the walk specifies it: uniform by one
  // draw when the weights sum to nothing, else from a fresh alias table.
  NeuralResult<std::uint64_t> pick_from(std::span<const float> weights, SplitMix64& rng, Scratch& scratch) const {
    float sum = 0.0f;
    for (float x : weights) sum += x;
    // Positive edge weights can still sum to zero here once the bias is applied: 1e-40 times an
    // inv_p of 1e-10 underflows to 0 in single precision.
    if (sum <= 0.0f) {
      return rng.next_u64() % weights.size();
    }
    scratch.prob.resize(weights.size());
    scratch.alias.resize(weights.size());
    std::string_view failed = build_alias<std::uint64_t>(weights, scratch.prob, scratch.alias, scratch.alias_scratch);
    if (!failed.empty()) return neural_error(std::string(failed));
    const std::uint64_t z1 = rng.next_u64(), z2 = rng.next_u64();
    return sample_alias<std::uint64_t>(scratch.prob, scratch.alias, z1, z2);
  }
};

}  // namespace

NeuralResult<std::vector<std::uint64_t>> generate_biased_walk(const Node2VecConfig& config,
                                                               const Node2VecGraph& graph, std::uint64_t walk_index) {
  if (graph.node_count == 0) return neural_error("node_count must be positive");
  if (!memory::fits_in_memory(config.walk_length, sizeof(std::uint64_t)))
    return neural_error("walk_length is too large to hold a walk");
  // A single walk does not repay tables for the whole graph, so each step builds its own. Passing
  // false for first_order does no harm when p = q = 1: both factors are 1, so the weights come out
  // unchanged even if the graph has no neighbour table.
  Walker walker{config, graph, nullptr, false, 1.0f / config.p, 1.0f / config.q};
  Walker::Scratch scratch;
  std::vector<std::uint64_t> out(config.walk_length);
  auto len = VL_TRY(walker.walk(walk_index, out.data(), scratch));
  out.resize(len);
  return out;
}

NeuralResult<Walks> generate_walks(const Node2VecConfig& config, const Node2VecGraph& graph) {
  const std::uint64_t count = memory::saturating_mul(graph.node_count, config.walks_per_node);
  const std::uint64_t slots = memory::saturating_mul(count, config.walk_length);
  // Saturated products fail this test instead of wrapping to a small size. `count` is tested
  // separately because a walk_length of 0 would make `slots` 0 however many walks there are.
  if (!memory::fits_in_memory(slots, sizeof(std::uint64_t)) || !memory::fits_in_memory(count, sizeof(std::uint64_t)))
    return neural_error("node_count, walks_per_node and walk_length are too large to hold the walks");
  const bool first_order = config.p == 1.0f && config.q == 1.0f;
  std::optional<FirstOrderTables> tables;
  // Walks of one node take no step and need no tables. Beyond the 32-bit limit the walker gets a
  // null pointer and builds a table at each step.
  if (config.walk_length > 1 && graph.targets.size() <= 0xFFFFFFFFull) {
    auto built = first_order_tables(graph);
    if (!built) return std::unexpected(std::move(built.error()));
    tables = std::move(*built);
  }
  Walker walker{config, graph, tables ? &*tables : nullptr, first_order, 1.0f / config.p, 1.0f / config.q};
  Walks walks;
  walks.walk_length = config.walk_length;
  walks.nodes.resize(slots);
  walks.lengths.resize(count);
  // Looked up once on the calling thread and shared with the workers, which test it before each
  // walk. A walk already under way runs to its end.
  const cancel::Token* token = cancel::current();
  auto done = parallel::try_for_each(
      static_cast<std::size_t>(count),
      [&](std::size_t w) -> NeuralStatus {
        if (token != nullptr && token->requested()) return neural_error(cancel::kCancelledMessage);
        thread_local Walker::Scratch scratch;
        auto len = VL_TRY(walker.walk(w, walks.nodes.data() + w * config.walk_length, scratch));
        walks.lengths[w] = len;
        return {};
      },
      64);
  if (!done) return std::unexpected(std::move(done.error()));
  return walks;
}

}  // namespace venlora::neural::node2vec
