// The forward pass, stage by stage in push order: parameters, constants and
// the input embedding; temporal and spatial attention; the profile's own
// stage; the node loop; the heads. The order of pushes defines node
// indices, dropout positions and the exported graph, so every loop runs in
// the order written.
#include "geo_st/transformer/tape/forward.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <numeric>

#include "geo_st/graph/backtest_report.hpp"
#include "support/random.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

using Profile = PaperGraphTransformerProfile;
using Table = std::vector<NodeList>;  // rows of H nodes

// Two pi, turning a phase divided by its period into an angle for the sine constants.
constexpr double kTwoPi = 6.283185307179586;

// Copies the half-open range [lo, hi) of node ids. It pushes nothing on the tape, so cutting a row
// into heads does not shift any node index.
NodeList slice(const NodeList& row, std::uint64_t lo, std::uint64_t hi) {
  return NodeList(row.begin() + static_cast<std::ptrdiff_t>(lo), row.begin() + static_cast<std::ptrdiff_t>(hi));
}

// Working state shared by the stages of one pass. It holds references to the state, the inputs and
// the tape, so it must not outlive them. It is an aggregate filled by position in
// record_forward_pass, so adding or moving a member means changing that list too. embedding() has
// to run first, since it fills the window constants and the support weights that later stages
// index.
struct Pass {
  const TrainableGraphTransformerState& state;
  const ForwardPassInputs& in;
  ActivationTape& tape;
  GraphTransformerParameterLayout layout;
  NodeList params;
  // In order: nodes, hidden width, attention heads, horizons, experts and graph order, all from
  // the state, then T, which is the number of window rows and so can differ between passes over
  // one state.
  std::uint64_t N, H, m, Hz, E, K, T;
  std::vector<NodeList> x;     // window constants [t][node]
  NodeList forward_weights;    // one per entry of the graph
  CsrAdjacency backward;       // the transposed, row-normalised support
  NodeList backward_weights;   // one per entry of `backward`
  // Hop distances, set in record_forward_pass before the first stage that calls distance_bias; the
  // fusion profile returns earlier and leaves it empty.
  std::vector<std::vector<std::uint64_t>> dist;

  std::uint64_t b(std::size_t block) const { return layout.block(block); }
  NodeId param(std::uint64_t index) const { return params[index]; }
  // Start of the r-th H-to-H dense layer in a block. A layer takes H * H weights and H biases, so
  // with H = 4 the stride is 20 and layer 2 starts 40 past the block.
  std::uint64_t layer(std::size_t block, std::uint64_t r) const { return b(block) + r * H * (H + 1); }
  // Head g owns units lo(g) up to but not including hi(g). The integer divisions tile 0..H without
  // gaps even when m does not divide H: H = 10 and m = 3 give 0-3, 3-6 and 6-10. Code that fills a
  // row head by head relies on this to overwrite each placeholder.
  std::uint64_t lo(std::uint64_t g) const { return g * H / m; }
  std::uint64_t hi(std::uint64_t g) const { return (g + 1) * H / m; }
  NodeList dense_hh(std::uint64_t base, const NodeList& input) { return tape.dense(params, base, H, H, input); }
  // Prepares one dense row per input row, all with the same H-to-H parameters, to be passed to
  // attend as keys or values for many queries.
  std::vector<SharedDenseRow> shared_rows(std::uint64_t base, const Table& rows) {
    std::vector<SharedDenseRow> out;
    out.reserve(rows.size());
    for (const NodeList& row : rows) out.push_back(tape.share_dense(params, base, H, H, row));
    return out;
  }

  // y = bias + sum of weight k times x[k], a head row at p.
  NodeId head(std::uint64_t p, const NodeList& row) {
    // The sum starts from the bias, stored right after the H weights, so one head row takes H + 1
    // parameters; callers step by that amount.
    NodeId y = param(p + H);
    for (std::uint64_t k = 0; k < H; ++k) y = tape.add(y, tape.mul(param(p + k), row[k]));
    return y;
  }

  // The table has N + 1 entries and the distance is capped at N, so pairs at distance N or more
  // share the last entry and the index cannot leave the table.
  NodeId distance_bias(std::uint64_t i, std::uint64_t j) const {
    return param(b(11) + std::min<std::uint64_t>(N, dist[i][j]));
  }

  // Collects existing parameter nodes and pushes none, so the call can be moved or its result
  // reused without changing the tape.
  NodeList distance_biases(std::uint64_t i) const {
    NodeList out;
    out.reserve(N);
    for (std::uint64_t j = 0; j < N; ++j) out.push_back(distance_bias(i, j));
    return out;
  }

  std::vector<Table> embedding();
  Table temporal_attention(const std::vector<Table>& h);
  Table spatial_attention(const Table& A);
  Table linear_spatial_attention(const Table& A);
  void causal_stack(const std::vector<Table>& h, Table& A, Table& S);
  Table graph_table(const Table& A);
  Table high_order_table(const std::vector<Table>& h, const Table& A);
  NodeList gated_update(std::uint64_t i, const Table& A, const Table& G);
  void graphon_experts(std::uint64_t i, const Table& A, const Table& S, std::vector<Table>& U);
  NodeList expert_input(std::uint64_t i, std::uint64_t e, const Table& A, const std::vector<Table>& U);

  // The long/short fusion stages.
  struct Support {
    // Pointers into graphs and weight lists owned elsewhere; weights runs parallel to indices, one
    // node per entry.
    const std::vector<std::uint64_t>* indptr;
    const std::vector<std::uint64_t>* indices;
    const NodeList* weights;
  };
  std::vector<std::uint64_t> loop_indptr, loop_indices;  // the self-loop graph
  // Patch length, number of patches in the window and number of position rows. The values here are
  // placeholders until record_long_short_fusion sets them, which it must do before calling any
  // fusion stage, as the patch stages divide by P and n_p.
  std::uint64_t P = 1, n_w = 0, n_p = 1;
  NodeList adaptive_weights(std::uint64_t source, std::uint64_t target);
  Table support_product(const Support& s, const Table& X);
  // The 7H concatenation of the three supports' one- and two-hop products
  // into dense(base; 7H -> H); `after` sees every output node of row r.
  Table graph_convolution(const Table& X, const NodeList& adaptive, std::uint64_t base,
                          const std::function<NodeId(std::uint64_t, std::uint64_t, NodeId)>& after);
  std::optional<Table> periodic_reference(const std::vector<Table>& h, std::uint64_t period);
  Table patch_states(const std::vector<Table>& h, std::uint64_t i);
  NodeList long_trend(Table states);
  Table short_branch();
  NodeList fusion(const NodeList& trend, const std::vector<Table>& refs, std::uint64_t i, const NodeList& short_row);
};

// Records the constants of the pass and returns the embedded window as [step][node][unit]. The
// result is empty when the fusion profile runs on a frozen patch cache; the later stages then read
// the cache instead of it.
std::vector<Table> Pass::embedding() {
  const CsrAdjacency& graph = *in.graph;
  // The transposed, row-normalised support; its weights are constants of
  // every pass even where no stage reads them.
  backward = graph.reverse_row_normalized(N).row_normalized();
  // Only the neighbour sums and the embedding cells depend on this flag. The window, weight, time
  // and degree constants are recorded either way, and short_branch still reads the window
  // constants.
  const bool active = !(in.profile == Profile::LongShortFusion && in.frozen_patch_cache != nullptr);
  x.assign(T, NodeList{});
  for (std::uint64_t t = 0; t < T; ++t) {
    x[t].reserve(N);
    for (std::uint64_t j = 0; j < N; ++j) x[t].push_back(tape.constant(in.window_rows[t][j]));
  }
  forward_weights.reserve(graph.data.size());
  for (double w : graph.data) forward_weights.push_back(tape.constant(w));
  backward_weights.reserve(backward.data.size());
  for (double w : backward.data) backward_weights.push_back(tape.constant(w));

  std::vector<NodeList> agg(T, NodeList{});
  // Weighted sum of the neighbours' window values for each step and node. A node without entries
  // keeps the zero constant.
  for (std::uint64_t t = 0; t < T && active; ++t) {
    agg[t].reserve(N);
    for (std::uint64_t i = 0; i < N; ++i) {
      NodeId acc = tape.constant(0.0);
      for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
        acc = tape.add(acc, tape.mul(forward_weights[e], x[t][graph.indices[e]]));
      agg[t].push_back(acc);
    }
  }
  // Degrees count stored entries and ignore their weights: d_in counts how often a node appears as
  // a column, d_out is the length of its row.
  std::vector<double> d_in(N, 0.0), d_out(N, 0.0);
  for (std::uint64_t j : graph.indices) d_in[j] += 1.0;
  for (std::uint64_t i = 0; i < N; ++i) d_out[i] = static_cast<double>(graph.indptr[i + 1] - graph.indptr[i]);

  NodeList tau;
  tau.reserve(T);
  for (std::uint64_t t = 0; t < T; ++t) tau.push_back(tape.constant(static_cast<double>(t + 1) / static_cast<double>(T)));
  // A short lag of zero stands for "same as the periodicity". The two sines then have equal values
  // but remain separate constants. The floors of 1 below keep a zero period from becoming a
  // divisor.
  const std::uint64_t lag = state.periodic_short_lag == 0 ? state.periodicity : state.periodic_short_lag;
  const double short_period = static_cast<double>(std::max<std::uint64_t>(1, lag));
  const double long_period = static_cast<double>(std::max<std::uint64_t>(1, state.periodicity));
  NodeList short_sine, long_sine;
  for (std::uint64_t t = 0; t < T; ++t) {
    // Counted from origin + 1, so the phase continues across windows cut from one series. With
    // origin 20, t = 3 and period 24 the phase is 24, a full cycle, and the sine is zero up to
    // rounding.
    const double phase = static_cast<double>(in.origin + t + 1);
    short_sine.push_back(tape.constant(std::sin(kTwoPi * phase / short_period)));
    long_sine.push_back(tape.constant(std::sin(kTwoPi * phase / long_period)));
  }
  const double scale = static_cast<double>(std::max<std::uint64_t>(N, 1));
  NodeList in_degree, out_degree;
  for (std::uint64_t i = 0; i < N; ++i) {
    in_degree.push_back(tape.constant(d_in[i] / scale));
    out_degree.push_back(tape.constant(d_out[i] / scale));
  }
  // Picks the row of a degree table from the raw count, not from the count divided by N. The
  // tables have rows 0 to N, and duplicate entries can push a count past N, hence the cap: with N
  // = 4, a degree of 6 reads row 4.
  auto degree_row = [&](double d) {
    const double r = std::round(d);
    return std::min<std::uint64_t>(N, r > 0.0 ? static_cast<std::uint64_t>(r) : 0);
  };

  if (!active) return {};
  // Per unit k: the time sine's weight and phase, the bias and the seven
  // feature weights, then the two degree tables.
  NodeList layer_params;
  layer_params.reserve(H * (10 + 2 * (N + 1)));
  // Block 0 is laid out by feature, then unit, with the biases after the seventh feature. For H =
  // 4 and k = 1 the weights are at offsets 1, 5, ..., 25 and the bias at 29. Together with the
  // tables below this gives H * (10 + 2 * (N + 1)) entries, the size reserved above.
  for (std::uint64_t k = 0; k < H; ++k) {
    layer_params.push_back(param(b(1) + k));
    layer_params.push_back(param(b(2) + k));
    layer_params.push_back(param(b(0) + 7 * H + k));
    for (std::uint64_t f = 0; f < 7; ++f) layer_params.push_back(param(b(0) + f * H + k));
  }
  for (std::uint64_t block : {b(3), b(4)})
    for (std::uint64_t r = 0; r <= N; ++r)
      for (std::uint64_t k = 0; k < H; ++k) layer_params.push_back(param(block + r * H + k));
  const std::uint32_t layer = tape.embedding_layer(layer_params, H, N + 1);
  std::vector<Table> h(T, Table(N));
  for (std::uint64_t t = 0; t < T; ++t) {
    for (std::uint64_t i = 0; i < N; ++i) {
      const std::array<NodeId, 6> features{x[t][i], agg[t][i], short_sine[t], long_sine[t], in_degree[i],
                                           out_degree[i]};
      // Degrees enter twice: scaled by N among the features, and as raw counts that select a row
      // in each degree table.
      h[t][i] = tape.embed_cell(layer, tau[t], features, degree_row(d_in[i]), degree_row(d_out[i]));
    }
  }
  return h;
}

// Gives one row per node: the query comes from the last step, keys and values from all T steps of
// the same node. The efficient profile goes through linear attention states, the others through
// attend, with the same parameter blocks 5, 6 and 7.
Table Pass::temporal_attention(const std::vector<Table>& h) {
  // Node id 0 is only a placeholder here; both branches replace all H units of a row.
  Table A(N, NodeList(H, 0));
  const bool linear = in.profile == Profile::EfficientHighOrder;
  for (std::uint64_t i = 0; i < N; ++i) {
    const NodeList q = dense_hh(layer(5, 0), h[T - 1][i]);
    if (!linear) {
      std::vector<SharedDenseRow> keys, values;
      for (std::uint64_t t = 0; t < T; ++t) {
        keys.push_back(tape.share_dense(params, layer(6, 0), H, H, h[t][i]));
        values.push_back(tape.share_dense(params, layer(7, 0), H, H, h[t][i]));
      }
      A[i] = tape.attend(q, keys, values, {}, m, true);
      continue;
    }
    Table keys, values;
    keys.reserve(T);
    values.reserve(T);
    for (std::uint64_t t = 0; t < T; ++t) {
      keys.push_back(dense_hh(layer(6, 0), h[t][i]));
      values.push_back(dense_hh(layer(7, 0), h[t][i]));
    }
    for (std::uint64_t g = 0; g < m; ++g) {
      Table key_slices, value_slices;
      for (std::uint64_t t = 0; t < T; ++t) {
        key_slices.push_back(slice(keys[t], lo(g), hi(g)));
        value_slices.push_back(slice(values[t], lo(g), hi(g)));
      }
      const LinearAttentionState memory = tape.linear_attention_state(key_slices, value_slices);
      // The last argument is the value at the query's own position, which is the last step here;
      // linear_spatial_attention passes the value of node i in the same place.
      const NodeList y = tape.linear_attention_read(slice(q, lo(g), hi(g)), memory, value_slices[T - 1]);
      std::copy(y.begin(), y.end(), A[i].begin() + static_cast<std::ptrdiff_t>(lo(g)));
    }
  }
  return A;
}

// Lets each node query all N nodes, itself included, with one learned bias per hop distance. The
// distances must be filled before this runs.
Table Pass::spatial_attention(const Table& A) {
  Table S(N, NodeList(H, 0));
  // Every query reads its own copy of each key and value, computed once.
  const std::vector<SharedDenseRow> key_rows = shared_rows(layer(9, 0), A);
  const std::vector<SharedDenseRow> value_rows = shared_rows(layer(10, 0), A);
  for (std::uint64_t i = 0; i < N; ++i) {
    const NodeList q = dense_hh(layer(8, 0), A[i]);
    S[i] = tape.attend(q, key_rows, value_rows, distance_biases(i), m, true);
  }
  return S;
}

// Uses the same parameters as temporal_attention (blocks 5 to 7, layer 0), so a change to them
// acts on both stages. One memory per head is built over all nodes and then read once per node, so
// the work grows with N and not with N squared.
Table Pass::linear_spatial_attention(const Table& A) {
  Table keys, values;
  for (std::uint64_t j = 0; j < N; ++j) keys.push_back(dense_hh(layer(6, 0), A[j]));
  for (std::uint64_t j = 0; j < N; ++j) values.push_back(dense_hh(layer(7, 0), A[j]));
  std::vector<LinearAttentionState> memories;
  for (std::uint64_t g = 0; g < m; ++g) {
    Table key_slices, value_slices;
    for (std::uint64_t j = 0; j < N; ++j) {
      key_slices.push_back(slice(keys[j], lo(g), hi(g)));
      value_slices.push_back(slice(values[j], lo(g), hi(g)));
    }
    memories.push_back(tape.linear_attention_state(key_slices, value_slices));
  }
  Table S(N, NodeList(H, 0));
  for (std::uint64_t i = 0; i < N; ++i) {
    const NodeList q = dense_hh(layer(5, 0), A[i]);
    for (std::uint64_t g = 0; g < m; ++g) {
      const NodeList y = tape.linear_attention_read(slice(q, lo(g), hi(g)), memories[g], slice(values[i], lo(g), hi(g)));
      std::copy(y.begin(), y.end(), S[i].begin() + static_cast<std::ptrdiff_t>(lo(g)));
    }
  }
  return S;
}

// Three layers, each a causal attention over time followed by an attention over nodes within a
// step. A and S are outputs only: whatever the caller passed in is replaced. Layer 0 reads the
// same parameters as temporal_attention and spatial_attention.
void Pass::causal_stack(const std::vector<Table>& h, Table& A, Table& S) {
  std::vector<Table> E = h;
  tape.constant(0.0);
  tape.constant(0.0);
  std::vector<Table> TA, SA;
  // Every row of TA and SA is written before it is read; the zero nodes
  // stay for the order of the tape.
  std::vector<SharedDenseRow> keys, values;
  // The biases depend only on the node pair, so one set per node serves all three layers and all
  // steps.
  std::vector<NodeList> biases(N);
  for (std::uint64_t i = 0; i < N; ++i) biases[i] = distance_biases(i);
  for (std::uint64_t r = 0; r < 3; ++r) {
    tape.constant(0.0);
    TA.assign(T, Table(N));
    // The keys and values of step s serve every later step, and those of
    // one step's nodes every query of that step: each is computed once.
    std::vector<std::vector<SharedDenseRow>> step_keys(T), step_values(T);
    for (std::uint64_t t = 0; t < T; ++t) {
      step_keys[t] = shared_rows(layer(6, r), E[t]);
      step_values[t] = shared_rows(layer(7, r), E[t]);
    }
    for (std::uint64_t t = 0; t < T; ++t) {
      for (std::uint64_t i = 0; i < N; ++i) {
        const NodeList q = dense_hh(layer(5, r), E[t][i]);
        keys.clear();
        values.clear();
        // The range includes t itself and nothing later, which makes the layer causal. With T = 3
        // the queries see 1, 2 and 3 keys.
        for (std::uint64_t s = 0; s <= t; ++s) keys.push_back(step_keys[s][i]);
        for (std::uint64_t s = 0; s <= t; ++s) values.push_back(step_values[s][i]);
        TA[t][i] = tape.attend(q, keys, values, {}, m, false);
      }
    }
    tape.constant(0.0);
    SA.assign(T, Table(N));
    for (std::uint64_t t = 0; t < T; ++t) {
      // Keys and values come from step t alone, so mixing across nodes brings in nothing from
      // later steps.
      const std::vector<SharedDenseRow> key_rows = shared_rows(layer(9, r), TA[t]);
      const std::vector<SharedDenseRow> value_rows = shared_rows(layer(10, r), TA[t]);
      for (std::uint64_t i = 0; i < N; ++i) {
        const NodeList q = dense_hh(layer(8, r), TA[t][i]);
        SA[t][i] = tape.attend(q, key_rows, value_rows, biases[i], m, false);
      }
    }
    // E is rewritten only now, when all queries of the layer have read the old rows. The next
    // layer's input is the sum of the two attentions, with no separate term for the old E.
    for (std::uint64_t t = 0; t < T; ++t)
      for (std::uint64_t i = 0; i < N; ++i)
        for (std::uint64_t k = 0; k < H; ++k) E[t][i][k] = tape.add(TA[t][i][k], SA[t][i][k]);
  }
  // Both tables are handed back separately, not as their sum, because the mixture heads weight the
  // temporal and the spatial part with different gates.
  A = TA[T - 1];
  S = SA[T - 1];
}

// Weighted neighbour sum of A through a dense layer, for the gated profile. For other profiles it
// still pushes one zero and returns a table that points to it throughout, so the call cannot be
// skipped without shifting later node indices.
Table Pass::graph_table(const Table& A) {
  const NodeId zero = tape.constant(0.0);
  Table G(N, NodeList(H, zero));
  if (in.profile != Profile::GatedGraphTemporal) return G;
  const CsrAdjacency& graph = *in.graph;
  for (std::uint64_t i = 0; i < N; ++i) {
    // The row copies one fresh zero id H times. That is harmless because add returns a new node
    // and the copies part at the first entry.
    NodeList acc(H, tape.constant(0.0));
    for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
      for (std::uint64_t k = 0; k < H; ++k)
        acc[k] = tape.add(acc[k], tape.mul(forward_weights[e], A[graph.indices[e]][k]));
    G[i] = dense_hh(layer(10, 0), acc);
  }
  return G;
}

// Sums gated attention results over K powers of the graph support. X is the state carried along
// the graph, Y the input of the next gate and O the running result. O starts as the last embedded
// step, so K = 0 returns that row unchanged.
Table Pass::high_order_table(const std::vector<Table>& h, const Table& A) {
  const CsrAdjacency& graph = *in.graph;
  Table X = h[T - 1], Y = X, O = X;
  for (std::uint64_t o = 0; o < K; ++o) {
    Table Z(N, NodeList(H, 0));
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t k = 0; k < H; ++k) Z[i][k] = tape.add(X[i][k], A[i][k]);
    Table q, kk, v;
    // Queries, keys and values are recorded in three full passes over the nodes. Merging the loops
    // would give equal values but different node indices.
    for (std::uint64_t i = 0; i < N; ++i) q.push_back(dense_hh(layer(5, 0), Z[i]));
    for (std::uint64_t i = 0; i < N; ++i) kk.push_back(dense_hh(layer(6, 0), Z[i]));
    for (std::uint64_t i = 0; i < N; ++i) v.push_back(dense_hh(layer(7, 0), Z[i]));
    std::vector<LinearAttentionState> memories;
    for (std::uint64_t g = 0; g < m; ++g) {
      Table key_slices, value_slices;
      for (std::uint64_t i = 0; i < N; ++i) {
        key_slices.push_back(slice(kk[i], lo(g), hi(g)));
        value_slices.push_back(slice(v[i], lo(g), hi(g)));
      }
      memories.push_back(tape.linear_attention_state(key_slices, value_slices));
    }
    const NodeId zero = tape.constant(0.0);
    Table L(N, NodeList(H, zero));
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t g = 0; g < m; ++g) {
        const NodeList y = tape.linear_attention_read(slice(q[i], lo(g), hi(g)), memories[g], slice(v[i], lo(g), hi(g)));
        std::copy(y.begin(), y.end(), L[i].begin() + static_cast<std::ptrdiff_t>(lo(g)));
      }
    // Fixed weight of each order: with K = 4 the orders count 1, 0.01, 0.001 and 0.001.
    const NodeId c = tape.constant(o == 0 ? 1.0 : (o == 1 ? 0.01 : 0.001));
    for (std::uint64_t i = 0; i < N; ++i) {
      // The gate reads Y from before this order's update, which is the embedding for o = 0 and the
      // previous attention result afterwards. Y may therefore be replaced only after this loop.
      // Each order has its own dense layer in block 19.
      const NodeList gate = dense_hh(b(19) + o * H * (H + 1), Y[i]);
      for (std::uint64_t k = 0; k < H; ++k) O[i][k] = tape.add(O[i][k], tape.mul(c, tape.mul(L[i][k], gate[k])));
    }
    Y = L;
    const NodeId x_zero = tape.constant(0.0);
    // The step along the graph goes into a separate table, since rows of X are still needed as
    // neighbours of later nodes; it replaces X when complete.
    Table next(N, NodeList(H, x_zero));
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
        for (std::uint64_t k = 0; k < H; ++k)
          next[i][k] = tape.add(next[i][k], tape.mul(forward_weights[e], X[graph.indices[e]][k]));
    X = std::move(next);
  }
  return O;
}

// Blends a node's temporal row with its neighbour row unit by unit. The parameters are one number
// per unit, not matrices: H reset weights from offset 1 of block 16, then H update offsets.
NodeList Pass::gated_update(std::uint64_t i, const Table& A, const Table& G) {
  NodeList R;
  R.reserve(H);
  for (std::uint64_t k = 0; k < H; ++k) {
    const NodeId reset = tape.sigmoid(tape.add(A[i][k], tape.mul(param(b(16) + 1 + k), G[i][k])));
    const NodeId update = tape.sigmoid(tape.add(G[i][k], param(b(16) + 1 + H + k)));
    const NodeId candidate = tape.tanh(tape.add(A[i][k], tape.mul(reset, G[i][k])));
    const NodeId one = tape.constant(1.0);
    const NodeId minus = tape.constant(-1.0);
    // Convex mix of the temporal value and the candidate: an update gate of 0.75 gives 0.75 * A +
    // 0.25 * candidate, so a gate near 1 mostly ignores the neighbours.
    R.push_back(tape.add(tape.mul(update, A[i][k]), tape.mul(tape.add(one, tape.mul(minus, update)), candidate)));
  }
  return R;
}

// Adds, for node i and each expert, the spatial rows of all N nodes, itself included, each unit
// scaled by a noisy gate. The sum is not divided by N. It writes into U[i], which the caller
// starts at zero and which expert_input reads later.
void Pass::graphon_experts(std::uint64_t i, const Table& A, const Table& S, std::vector<Table>& U) {
  for (std::uint64_t e = 0; e < E; ++e) {
    const NodeId u_i = param(b(28) + e * N + i);
    for (std::uint64_t d = 0; d < N; ++d) {
      const NodeId u_d = param(b(28) + e * N + d);
      for (std::uint64_t k = 0; k < H; ++k) {
        const NodeId s = tape.add(tape.add(tape.mul(u_i, u_d), param(b(29) + e * H + k)), A[i][k]);
        // The noise depends on the indices and the step counter alone and does not look at the
        // training flag, so two passes at the same count draw the same values.
        const NodeId noise = tape.constant(graphon_noise(i, d, k, e, state.steps));
        const NodeId two = tape.constant(2.0);
        // Doubling sharpens the gate: a score plus noise of 0 gives 0.5, and 1 gives about 0.88
        // where the plain sigmoid gives 0.73.
        const NodeId g = tape.sigmoid(tape.mul(two, tape.add(s, noise)));
        U[i][e][k] = tape.add(U[i][e][k], tape.mul(g, S[d][k]));
      }
    }
  }
}

// Pushes fresh nodes on each call. The caller repeats it for the gate and again for each horizon,
// so keeping one result would change the tape.
NodeList Pass::expert_input(std::uint64_t i, std::uint64_t e, const Table& A, const std::vector<Table>& U) {
  NodeList u = U[i][e];
  // Depends on a mask being set, not on its value: with any expert masked, the updates of all
  // experts are detached, while A stays attached.
  if (in.masked_expert)
    for (NodeId& n : u) n = tape.detach(n);
  NodeList x_e;
  x_e.reserve(H);
  for (std::uint64_t k = 0; k < H; ++k) x_e.push_back(tape.add(A[i][k], u[k]));
  return x_e;
}

// Softmax over the rectified embedding affinities of every row of the
// self-loop graph: one weight node per entry, in entry order.
NodeList Pass::adaptive_weights(std::uint64_t source, std::uint64_t target) {
  // source and target are block numbers holding ten values per node. The order of the result
  // matches loop_indices, so support_product can cut out a row's weights by its entry range.
  NodeList weights;
  weights.reserve(loop_indices.size());
  for (std::uint64_t i = 0; i < N; ++i) {
    NodeList scores;
    for (std::uint64_t e = loop_indptr[i]; e < loop_indptr[i + 1]; ++e) {
      const std::uint64_t n = loop_indices[e];
      NodeId acc = tape.constant(0.0);
      for (std::uint64_t q = 0; q < 10; ++q)
        acc = tape.add(acc, tape.mul(param(b(source) + 10 * i + q), param(b(target) + 10 * n + q)));
      const NodeId zero = tape.constant(0.0);
      // Negative affinities become zero and not a missing entry: a row scoring -2 and -5 gets
      // weights 0.5 and 0.5. A row has at least its self-loop, so softmax never gets an empty
      // list.
      scores.push_back(tape.max(acc, zero));
    }
    const NodeList w = tape.softmax(scores);
    weights.insert(weights.end(), w.begin(), w.end());
  }
  return weights;
}

// Multiplies one sparse support by the node table X. A row of the result is a weighted sum of X
// rows, given to the tape as pointers that stay valid because X is not changed here.
Table Pass::support_product(const Support& s, const Table& X) {
  Table out(N);
  std::vector<const NodeList*> rows;
  for (std::uint64_t r = 0; r < N; ++r) {
    const std::uint64_t e0 = (*s.indptr)[r], e1 = (*s.indptr)[r + 1];
    rows.clear();
    for (std::uint64_t e = e0; e < e1; ++e) rows.push_back(&X[(*s.indices)[e]]);
    out[r] = tape.row_sum(std::span<const NodeId>(*s.weights).subspan(e0, e1 - e0), rows, H);
  }
  return out;
}

Table Pass::graph_convolution(const Table& X, const NodeList& adaptive, std::uint64_t base,
                              const std::function<NodeId(std::uint64_t, std::uint64_t, NodeId)>& after) {
  const CsrAdjacency& graph = *in.graph;
  const Support fwd{&graph.indptr, &graph.indices, &forward_weights};
  const Support bwd{&backward.indptr, &backward.indices, &backward_weights};
  const Support ada{&loop_indptr, &loop_indices, &adaptive};
  // Each second product is applied to the first, which gives two hops. All six are recorded before
  // any dense row, in this order.
  const Table F1 = support_product(fwd, X);
  const Table F2 = support_product(fwd, F1);
  const Table B1 = support_product(bwd, X);
  const Table B2 = support_product(bwd, B1);
  const Table D1 = support_product(ada, X);
  const Table D2 = support_product(ada, D1);
  Table out(N);
  NodeList concat;
  concat.reserve(7 * H);
  for (std::uint64_t r = 0; r < N; ++r) {
    concat.clear();
    // The position in this list decides which weights a part meets: with H = 4, X fills inputs
    // 0-3, F1 4-7 and D2 24-27. The dense layer therefore takes H * (7 * H + 1) parameters from
    // base.
    for (const Table* part : {&X, &F1, &F2, &B1, &B2, &D1, &D2}) concat.insert(concat.end(), (*part)[r].begin(), (*part)[r].end());
    NodeList y = tape.dense(params, base, 7 * H, H, concat);
    for (std::uint64_t k = 0; k < H; ++k) y[k] = after(r, k, y[k]);
    out[r] = std::move(y);
  }
  return out;
}

// The patch states `period` steps before the last patch, or nothing when the
// window holds too few patches.
std::optional<Table> Pass::periodic_reference(const std::vector<Table>& h, std::uint64_t period) {
  // The distance is counted in whole patches and is at least one, so the last patch is never its
  // own reference. With P = 12, a period of 24 and n_w = 5, d is 2 and c is 2. The test below also
  // keeps the unsigned subtraction from wrapping.
  const std::uint64_t d = std::max<std::uint64_t>(1, period / P);
  if (d >= n_w) return std::nullopt;
  const std::uint64_t c = n_w - 1 - d;
  Table ref(N);
  const PatchRepresentations* cache = in.frozen_patch_cache;
  for (std::uint64_t j = 0; j < N; ++j) {
    ref[j].reserve(H);
    for (std::uint64_t k = 0; k < H; ++k) {
      // Cached values enter as constants, so no gradient reaches the embedding through them.
      if (cache) {
        ref[j].push_back(tape.constant(static_cast<double>(cache->at(c, j, k))));
        continue;
      }
      NodeId acc = tape.constant(0.0);
      const std::uint64_t end = std::min(c * P + P, T);
      for (std::uint64_t t = c * P; t < end; ++t) acc = tape.add(acc, h[t][j][k]);
      const NodeId count = tape.constant(static_cast<double>(end - c * P));
      ref[j].push_back(tape.div(acc, count));
    }
  }
  return ref;
}

// One state per patch of node i: the mean of its steps plus a learned position value, through
// tanh. Cached states are taken as stored, with neither added.
Table Pass::patch_states(const std::vector<Table>& h, std::uint64_t i) {
  Table states(n_w);
  const PatchRepresentations* cache = in.frozen_patch_cache;
  for (std::uint64_t p = 0; p < n_w; ++p) {
    states[p].reserve(H);
    for (std::uint64_t k = 0; k < H; ++k) {
      if (cache) {
        states[p].push_back(tape.constant(static_cast<double>(cache->at(p, i, k))));
        continue;
      }
      NodeId acc = tape.constant(0.0);
      // The last patch may be short and is averaged over what it holds: T = 30 with P = 12 gives
      // patches of 12, 12 and 6 steps.
      const std::uint64_t end = std::min(p * P + P, T);
      for (std::uint64_t t = p * P; t < end; ++t) acc = tape.add(acc, h[t][i][k]);
      const NodeId count = tape.constant(static_cast<double>(end - p * P));
      // Position rows repeat when there are more patches than rows: with n_p = 4, patch 5 uses row
      // 1.
      states[p].push_back(tape.tanh(tape.add(tape.div(acc, count), param(b(32) + (p % n_p) * H + k))));
    }
  }
  return states;
}

// Four strided dilated convolutions with GELU, each halved by max pooling;
// the last remaining state.
NodeList Pass::long_trend(Table states) {
  VL_ASSERT(!states.empty(), "LSTTN long-term trend needs at least one patch state");
  constexpr std::array<std::uint64_t, 4> dilations{1, 2, 4, 8};
  for (std::uint64_t l = 0; l < 4; ++l) {
    const std::uint64_t delta = dilations[l], n = states.size();
    // Half of n rounded up, so a non-empty list never becomes empty. Nine states shrink to 5 by
    // the convolution and 3 by the pooling, then to 2 and 1, and stay at 1 for the last two
    // layers.
    const std::uint64_t n_out = n - n / 2;
    // A layer holds three H-by-H kernels, one per tap, followed by H biases.
    const std::uint64_t base = b(17) + l * (3 * H * H + H);
    const NodeId zero = tape.constant(0.0);
    Table outputs(n_out, NodeList(H, zero));
    for (std::uint64_t o = 0; o < n_out; ++o) {
      for (std::uint64_t c = 0; c < H; ++c) {
        NodeId acc = param(base + 3 * H * H + c);
        // Taps that fall outside the list are skipped, which acts as zero padding. With n = 5 and
        // delta = 2, output 0 reads states 0 and 2, output 1 reads 0, 2 and 4, and output 2 reads
        // 2 and 4. The comparison comes before the subtraction because the indices are unsigned.
        const std::array<bool, 3> present{2 * o >= delta, true, 2 * o + delta < n};
        const std::array<std::uint64_t, 3> at{2 * o >= delta ? 2 * o - delta : 0, 2 * o, 2 * o + delta};
        // This m is the tap index and hides the member m, the number of attention heads.
        for (std::uint64_t m = 0; m < 3; ++m) {
          if (!present[m]) continue;
          for (std::uint64_t q = 0; q < H; ++q)
            acc = tape.add(acc, tape.mul(param(base + m * H * H + q * H + c), states[at[m]][q]));
        }
        // From here to the output is the tanh form of GELU, 0.5 * x * (1 + tanh(a * (x + b *
        // x^3))), built from single nodes with constants pushed anew for each unit.
        const NodeId cube = tape.mul(tape.mul(acc, acc), acc);
        const NodeId a = tape.constant(0.7978845608028654);
        const NodeId bcoef = tape.constant(0.044715);
        const NodeId inner = tape.mul(a, tape.add(acc, tape.mul(bcoef, cube)));
        const NodeId half = tape.constant(0.5);
        const NodeId one = tape.constant(1.0);
        const NodeId t = tape.tanh(inner);
        outputs[o][c] = tape.mul(half, tape.mul(acc, tape.add(one, t)));
      }
    }
    const std::uint64_t m_out = n_out - n_out / 2;
    Table pooled(m_out);
    for (std::uint64_t g = 0; g < m_out; ++g) {
      pooled[g].reserve(H);
      for (std::uint64_t c = 0; c < H; ++c) {
        // Pooling windows are three wide, two apart and cut at the ends: five outputs give {0, 1},
        // {1, 2, 3} and {3, 4}.
        const std::uint64_t first = g >= 1 ? 2 * g - 1 : 2 * g;
        const std::uint64_t last = std::min(2 * g + 1, n_out - 1);
        NodeId r = outputs[first][c];
        for (std::uint64_t w = first + 1; w <= last; ++w) r = tape.max(r, outputs[w][c]);
        pooled[g].push_back(r);
      }
    }
    states = std::move(pooled);
  }
  return states.back();
}

// The eight gated causal layers over the recent steps with skips, graph
// convolutions and normalisation; one output row per node.
Table Pass::short_branch() {
  const std::uint64_t r = std::min<std::uint64_t>(T, state.recent_window);
  // The dilations below add up to 12, so 13 rows are the fewest that leave one after eight layers.
  const std::uint64_t L0 = std::max<std::uint64_t>(13, r + 1);
  const std::uint64_t Pl = std::max<std::uint64_t>(1, state.periodicity);
  // Size of one layer: the gate takes 4 * H * H + 2 * H, the graph convolution 7 * H * H + H, the
  // skip layer H * H + H, and the normalisation H scales and H shifts. The offsets from beta
  // follow this order.
  const std::uint64_t stride = 12 * H * H + 6 * H;
  const NodeId d_zero = tape.constant(0.0);
  std::vector<Table> D(L0, Table(N, NodeList(H, d_zero)));
  for (std::uint64_t t = T - r; t < T; ++t) {
    // Recent steps are aligned to the end and the rows before them stay zero: r = 5 gives L0 = 13
    // and fills rows 8 to 12.
    const std::uint64_t row = L0 - r + (t - (T - r));
    for (std::uint64_t j = 0; j < N; ++j) {
      // Without given times of day the phase is the position within the period, in [0, 1). It
      // counts from origin + t, one less than the phase used for the sines in embedding().
      const double phase = in.time_of_day ? (*in.time_of_day)[t][j]
                                          : static_cast<double>((t + in.origin) % Pl) / static_cast<double>(Pl);
      const NodeId ph = tape.constant(phase);
      const std::array<NodeId, 2> inputs{x[t][j], ph};
      D[row][j] = tape.dense(params, b(18), 2, H, inputs);
    }
  }
  const NodeId s_zero = tape.constant(0.0);
  std::vector<Table> skip(L0, Table(N, NodeList(H, s_zero)));
  // One set of adaptive weights serves all eight layers.
  const NodeList adaptive = adaptive_weights(24, 25);
  constexpr std::array<std::uint64_t, 8> dilations{1, 2, 1, 2, 1, 2, 1, 2};
  for (std::uint64_t l = 0; l < 8; ++l) {
    // Each layer drops delta rows from the front. Starting at 13, the lengths are 12, 10, 9, 7, 6,
    // 4, 3 and 1.
    const std::uint64_t delta = dilations[l], L_in = D.size(), L_out = L_in - delta;
    const std::uint64_t beta = b(18) + 3 * H + l * stride;
    const NodeId g_zero = tape.constant(0.0);
    const NodeId k_zero = tape.constant(0.0);
    std::vector<Table> gated(L_out, Table(N, NodeList(H, g_zero)));
    std::vector<Table> next_skip(L_out, Table(N, NodeList(H, k_zero)));
    // Lines up the ends of the two tables, so that skip values of the same time step are added.
    const std::uint64_t skip_offset = skip.size() - L_out;
    const std::uint32_t gate = tape.gate_layer(std::span<const NodeId>(params).subspan(beta, 4 * H * H + 2 * H), H);
    for (std::uint64_t t = 0; t < L_out; ++t) {
      for (std::uint64_t j = 0; j < N; ++j) {
        // Output t combines rows t and t + delta and stands for the later one, which is why the
        // residual below adds D[t + delta]. Using row t there would mix time steps.
        gated[t][j] = tape.gate_cell(gate, D[t][j], D[t + delta][j]);
        const NodeList s = tape.dense(params, beta + 11 * H * H + 3 * H, H, H, gated[t][j]);
        for (std::uint64_t c = 0; c < H; ++c) next_skip[t][j][c] = tape.add(skip[t + skip_offset][j][c], s[c]);
      }
    }
    skip = std::move(next_skip);
    std::vector<Table> out(L_out);
    for (std::uint64_t t = 0; t < L_out; ++t) {
      out[t] = graph_convolution(gated[t], adaptive, beta + 4 * H * H + 2 * H,
                                 [&](std::uint64_t j, std::uint64_t c, NodeId y) {
                                   // The seed changes with the layer and the step counter, and the
                                   // position numbers each unit of the layer once. Repeating a
                                   // pass at the same step count therefore passes the same seeds
                                   // and positions.
                                   const NodeId dropped = tape.dropout(y, (l << 48) ^ state.steps,
                                                                       (N * t + j) * H + c, in.training, 0.3);
                                   return tape.add(dropped, D[t + delta][j][c]);
                                 });
    }
    std::vector<NodeList> entries;
    entries.reserve(L_out * N);
    for (std::uint64_t t = 0; t < L_out; ++t)
      for (std::uint64_t j = 0; j < N; ++j) entries.push_back(out[t][j]);
    // Mean and variance are taken per unit over all remaining steps and nodes of this pass, in
    // training and evaluation alike; no running averages are kept.
    const double count = static_cast<double>(L_out * N);
    for (std::uint64_t c = 0; c < H; ++c) {
      const NodeId mean = tape.accumulate_mean(tape.constant(0.0), c, entries, count);
      const NodeId variance = tape.accumulate_variance(tape.constant(0.0), c, mean, entries, count);
      // The small term keeps the divisor above zero for a constant channel. With one node and one
      // step left, the centred value is 0 and the output is just the learned shift.
      const NodeId std_dev = tape.sqrt(tape.add(variance, tape.constant(1e-5)));
      for (std::uint64_t t = 0; t < L_out; ++t)
        for (std::uint64_t j = 0; j < N; ++j) {
          const NodeId minus = tape.constant(-1.0);
          const NodeId centred = tape.add(out[t][j][c], tape.mul(mean, minus));
          const NodeId scaled = tape.mul(tape.div(centred, std_dev), param(beta + 12 * H * H + 4 * H + c));
          out[t][j][c] = tape.add(scaled, param(beta + 12 * H * H + 5 * H + c));
        }
      // Entry e is step e / N and node e % N, the order in which the list was filled.
      for (std::uint64_t e = 0; e < entries.size(); ++e) entries[e][c] = out[e / N][e % N][c];
    }
    D = std::move(out);
  }
  const std::uint64_t end = b(18) + 3 * H + 8 * stride;
  Table result(N);
  for (std::uint64_t j = 0; j < N; ++j) {
    // The result is read from the last skip row, which has collected the gated output of all eight
    // layers, and then goes through two dense layers stored after the last one.
    NodeList v = tape.relu(skip.back()[j]);
    v = tape.dense(params, end, H, H, v);
    v = tape.relu(v);
    result[j] = tape.dense(params, end + H * (H + 1), H, H, v);
  }
  return result;
}

// Joins the long-term trend with up to two periodic references, then joins the result with the
// short-term row. The short row comes first in the last concatenation, which fixes the weights it
// meets.
NodeList Pass::fusion(const NodeList& trend, const std::vector<Table>& refs, std::uint64_t i,
                      const NodeList& short_row) {
  const NodeId zero = tape.constant(0.0);
  NodeList input = trend;
  for (std::size_t j = 0; j < 2; ++j) {
    if (j < refs.size()) input.insert(input.end(), refs[j][i].begin(), refs[j][i].end());
    else input.insert(input.end(), H, zero);
  }
  // The three dense layers lie one after another: 3H to H takes (3 * H + 1) * H parameters, H to H
  // takes (H + 1) * H, so the last starts at (4 * H + 2) * H.
  const std::uint64_t base = b(27);
  NodeList f1 = tape.dense(params, base, 3 * H, H, input);
  for (NodeId& v : f1) v = tape.max(v, zero);
  const NodeList f2 = tape.dense(params, base + (3 * H + 1) * H, H, H, f1);
  NodeList joined = short_row;
  joined.insert(joined.end(), f2.begin(), f2.end());
  NodeList f3 = tape.dense(params, base + (4 * H + 2) * H, 2 * H, H, joined);
  // Rectified before the linear head, a node whose units all close is
  // forecast the head's bias and sends no gradient back to reopen them.
  if (!state.linear_fusion_output.value_or(false))
    for (NodeId& v : f3) v = tape.max(v, zero);
  return f3;
}

}  // namespace

// An upper estimate of one pass's node count from the shapes (leading terms
// of every stage, doubled), in floating point so that it cannot wrap.
double estimated_pass_nodes(const TrainableGraphTransformerState& s, PaperGraphTransformerProfile profile,
                            std::uint64_t window_rows, std::uint64_t edge_count) {
  using Profile = PaperGraphTransformerProfile;
  // T is the window length in rows here too, and the shapes are converted before any product is
  // formed, so no integer multiplication can overflow.
  const double T = static_cast<double>(window_rows), edges = static_cast<double>(edge_count);
  const double N = static_cast<double>(s.nodes), H = static_cast<double>(s.hidden);
  const double E = static_cast<double>(s.experts), Hz = static_cast<double>(s.horizons);
  // A dense H-to-H row is counted as two nodes, a product and a sum, per parameter: H = 4 gives
  // 40.
  const double K = static_cast<double>(s.graph_order), dense = 2.0 * H * (H + 1.0);
  double n = static_cast<double>(s.parameters.size()) + T * N * (20.0 * H + 3.0) + 3.0 * edges * (T + H + 1.0);
  n += N * (2.0 * T + 1.0) * dense + N * T * H * 8.0;
  n += N * (2.0 * N + 1.0) * dense + N * N * H * 8.0;
  if (profile == Profile::HeterogeneousMoE)
    n += 3.0 * (N * (T * T + 3.0 * T) * dense + T * N * (2.0 * N + 1.0) * dense + T * N * (T + N) * H * 8.0);
  if (profile == Profile::EfficientHighOrder) n += K * N * (5.0 * dense + 10.0 * H * H + edges * H);
  if (profile == Profile::SpatialShiftGraphonMoE) n += 10.0 * N * N * E * H + N * E * (Hz + 1.0) * 6.0 * H;
  n += N * (E + 1.0) * (Hz + 2.0) * 4.0 * (H + 1.0) + N * H * 12.0;
  if (profile == Profile::LongShortFusion) {
    const double P = static_cast<double>(patch_length(s.periodicity));
    const double windows = std::ceil(T / P), L0 = std::max(13.0, std::min(T, static_cast<double>(s.recent_window)) + 1.0);
    // Adding at most one self-loop per node bounds the self-loop graph by edges + N entries.
    const double loops = edges + N, conv = N * (14.0 * H * H + 12.0 * H * (loops + edges) / std::max(N, 1.0) + 8.0 * H);
    n += N * windows * H * (6.0 * H + 2.0 * P + 24.0);
    n += 8.0 * L0 * (N * H * (8.0 * H + 2.0 * H + 16.0) + conv) + 3.0 * loops * 25.0;
    n += 2.0 * conv + N * (H * (3.0 * H) + 8.0 * H * H + 12.0 * H);
  }
  return 2.0 * n + 1024.0;
}

// A repeatable draw from the logistic distribution: the indices, expert and step count are hashed
// together, so no generator state is kept and the order of calls does not matter. The unsigned
// products wrap, which is well defined.
double graphon_noise(std::uint64_t i, std::uint64_t d, std::uint64_t k, std::uint64_t expert, std::uint64_t steps) {
  const std::uint64_t seed_e = (expert * 0x9E3779B97F4A7C15ull) ^ steps;
  const std::uint64_t seed_ed = (d * 0x94D049BB133111EBull) ^ seed_e;
  const std::uint64_t z = splitmix64_finalize((k * 0xD6E8FD506A6A5A93ull) ^ seed_ed ^ (i * 0xBF58476D1CE4E5B9ull));
  // The top 53 bits fill a double's precision, and the added half keeps v above zero, where the
  // logarithm would be infinite. The log-odds below map v = 0.5 to 0 and v = 0.9 to about 2.2.
  const double v = (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
  return std::log(v / (1.0 - v));
}

namespace {

// Periodic references before the node loop, then per node the long-term
// trend, the short-term branch at the first node and the fusion; the
// direct head after the loop.
void record_long_short_fusion(Pass& pass, const std::vector<Table>& h, ForwardPassOutput& out) {
  const TrainableGraphTransformerState& state = pass.state;
  const ForwardPassInputs& in = pass.in;
  ActivationTape& tape = pass.tape;
  const std::uint64_t N = pass.N, H = pass.H;
  pass.P = patch_length(state.periodicity);
  // The number of position rows follows from the size of block 32; at least one is assumed because
  // it is used as a modulus.
  pass.n_p = std::max<std::uint64_t>(1, (pass.b(33) - pass.b(32)) / H);
  if (in.frozen_patch_cache) {
    // The cache may cover more nodes than the state, of which the first N are read, but its width
    // must match exactly. Its patch count then replaces the one derived from the window.
    VL_ASSERT(in.frozen_patch_cache->nodes >= N && in.frozen_patch_cache->hidden == H,
              "frozen patch cache does not match the state");
    pass.n_w = in.frozen_patch_cache->patches;
  } else {
    // Rounds up so that a short last patch counts: 30 steps with P = 12 give 3.
    pass.n_w = (pass.T + pass.P - 1) / pass.P;
  }
  if (in.time_of_day) {
    VL_ASSERT(in.time_of_day->size() >= pass.T, "time-of-day rows shorter than the window");
    for (std::uint64_t t = 0; t < pass.T; ++t)
      VL_ASSERT((*in.time_of_day)[t].size() >= N, "time-of-day row narrower than the nodes");
  }
  const CsrAdjacency& graph = *in.graph;
  // Copies the graph's entries in order and appends i to rows that lack it: row 1 with columns {0,
  // 2} becomes {0, 2, 1}. Only the adaptive weights use this graph; the forward and backward
  // supports keep their own entries.
  pass.loop_indptr.assign(1, 0);
  for (std::uint64_t i = 0; i < N; ++i) {
    bool has_self = false;
    for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e) {
      pass.loop_indices.push_back(graph.indices[e]);
      has_self = has_self || graph.indices[e] == i;
    }
    if (!has_self) pass.loop_indices.push_back(i);
    pass.loop_indptr.push_back(pass.loop_indices.size());
  }

  const std::uint64_t lag = state.periodic_short_lag == 0 ? state.periodicity : state.periodic_short_lag;
  std::vector<Table> refs;
  // A period that reaches back too far gives no reference, and a later one then moves up. The
  // index j below, which selects parameter blocks and the fusion slot, is thus the place in refs
  // and not the period.
  for (std::uint64_t period : {std::max<std::uint64_t>(1, lag), std::max<std::uint64_t>(1, state.periodicity)})
    if (auto ref = pass.periodic_reference(h, period)) refs.push_back(std::move(*ref));
  std::vector<Table> grefs;
  for (std::uint64_t j = 0; j < refs.size(); ++j) {
    const NodeList adaptive = pass.adaptive_weights(20 + 2 * j, 21 + 2 * j);
    const std::uint64_t seed = (j << 40) ^ state.steps;
    grefs.push_back(pass.graph_convolution(refs[j], adaptive, pass.b(26) + j * H * (7 * H + 1),
                                           [&](std::uint64_t i, std::uint64_t k, NodeId y) {
                                             return tape.dropout(y, seed, i * H + k, in.training, 0.3);
                                           }));
  }

  out.representations.assign(N, NodeList{});
  Table short_rows;
  for (std::uint64_t i = 0; i < N; ++i) {
    const NodeList trend = pass.long_trend(pass.patch_states(h, i));
    // One call gives the rows of all nodes. It runs after the first node's trend, and moving it
    // out of the loop would reorder the tape.
    if (i == 0) short_rows = pass.short_branch();
    out.representations[i] = pass.fusion(trend, grefs, i, short_rows[i]);
  }
  out.predictions.assign(N, NodeList{});
  for (std::uint64_t i = 0; i < N; ++i)
    for (std::uint64_t s = 0; s < pass.Hz; ++s)
      out.predictions[i].push_back(pass.head(pass.b(30) + s * (H + 1), out.representations[i]));
}

}  // namespace

// Checks the shapes, records the parameters and the embedding, then the stages of the chosen
// profile, and returns the tape with the node ids of representations and predictions per node.
ForwardPassOutput record_forward_pass(const TrainableGraphTransformerState& state, const ForwardPassInputs& inputs) {
  VL_ASSERT(inputs.graph != nullptr && !inputs.window_rows.empty(), "forward pass needs a graph and a window");
  VL_ASSERT(state.attention_heads >= 1, "forward pass needs at least one attention head");
  ForwardPassOutput out;
  out.tape = ActivationTape(inputs.structure_only);
  ActivationTape& tape = out.tape;
  const std::uint64_t P = state.parameters.size();
  // Values go by member position; the last three are P, n_w and n_p.
  Pass pass{state, inputs, tape, state.layout(), NodeList{}, state.nodes, state.hidden, state.attention_heads,
            state.horizons, state.experts, state.graph_order, inputs.window_rows.size(), {}, {}, {}, {}, {}, {}, {}, 1, 0, 1};
  // Stages index the parameter list by block offset without a bounds check, so the layout must
  // account for exactly this many values.
  VL_ASSERT(pass.layout.total() == P, "parameter vector does not match its layout");
  VL_ASSERT(inputs.graph->node_count() == pass.N, "graph does not match the state's nodes");
  for (const auto& row : inputs.window_rows) VL_ASSERT(row.size() >= pass.N, "window row shorter than the nodes");
  // Reserving only takes address space: pages are touched as nodes arrive.
  tape.reserve(static_cast<std::size_t>(std::min(
      estimated_pass_nodes(state, inputs.profile, pass.T, inputs.graph->edge_count()), 4294967295.0)));
  // The parameters are recorded before any constant, and params[i] is the node of
  // state.parameters[i].
  pass.params = tape.parameters(state.parameters);

  const Profile profile = inputs.profile;
  const std::uint64_t N = pass.N, H = pass.H, Hz = pass.Hz, E = pass.E;
  const std::vector<Table> h = pass.embedding();
  if (profile == Profile::LongShortFusion) {
    record_long_short_fusion(pass, h, out);
    return out;
  }
  Table A = pass.temporal_attention(h);
  // Needed before spatial_attention and causal_stack, which look up their biases by distance.
  pass.dist = hop_distances(*inputs.graph, N);
  Table S = profile == Profile::EfficientHighOrder ? pass.linear_spatial_attention(A) : pass.spatial_attention(A);
  // Replaces both tables, but the nodes of the single-layer attentions above stay on the tape
  // ahead of the stack.
  if (profile == Profile::HeterogeneousMoE) pass.causal_stack(h, A, S);
  const Table G = pass.graph_table(A);
  const Table O = profile == Profile::EfficientHighOrder ? pass.high_order_table(h, A) : Table{};
  const NodeId u_zero = tape.constant(0.0);
  // All entries, indexed [node][expert][unit], share one zero node until graphon_experts adds to
  // them.
  std::vector<Table> U(N, Table(E, NodeList(H, u_zero)));

  out.representations.assign(N, NodeList{});
  for (std::uint64_t i = 0; i < N; ++i) {
    NodeList& R = out.representations[i];
    switch (profile) {
      case Profile::HeterogeneousMoE:
        for (std::uint64_t k = 0; k < H; ++k) R.push_back(tape.add(A[i][k], S[i][k]));
        break;
      case Profile::EfficientHighOrder: R = O[i]; break;
      case Profile::GatedGraphTemporal: R = pass.gated_update(i, A, G); break;
      // Covers SpatialShiftGraphonMoE and any profile without a case above. The representation is
      // the temporal row alone; the experts' updates reach the forecast through U.
      default:
        pass.graphon_experts(i, A, S, U);
        R = A[i];
        break;
    }
  }

  out.predictions.assign(N, NodeList{});
  const auto& b = pass;
  for (std::uint64_t i = 0; i < N; ++i) {
    NodeList& pred = out.predictions[i];
    // Two mixtures of experts, one on the temporal row with gates in block 12 and experts in block
    // 15, one on the spatial row with blocks 13 and 14. Node i's gate distributions are stored at
    // 2 * i (temporal) and 2 * i + 1 (spatial).
    if (profile == Profile::HeterogeneousMoE) {
      NodeList lt, ls;
      for (std::uint64_t e = 0; e < E; ++e) lt.push_back(pass.head(b.b(12) + e * (H + 1), A[i]));
      for (std::uint64_t e = 0; e < E; ++e) ls.push_back(pass.head(b.b(13) + e * (H + 1), S[i]));
      const NodeList pt = tape.softmax(lt);
      const NodeList ps = tape.softmax(ls);
      out.gate_distributions.push_back(pt);
      out.gate_distributions.push_back(ps);
      for (std::uint64_t s = 0; s < Hz; ++s) {
        NodeId acc_t = tape.constant(0.0);
        NodeId acc_s = tape.constant(0.0);
        for (std::uint64_t e = 0; e < E; ++e) {
          // Head rows are ordered by expert, then horizon: with Hz = 3, expert 1 and horizon 2 use
          // row 5.
          const std::uint64_t row = (e * Hz + s) * (H + 1);
          NodeId yt = pass.param(b.b(15) + row + H);
          NodeId ys = pass.param(b.b(14) + row + H);
          // The two heads are built in step, alternating temporal and spatial nodes. Two calls of
          // head() would give the same values in another order on the tape.
          for (std::uint64_t k = 0; k < H; ++k) {
            yt = tape.add(yt, tape.mul(pass.param(b.b(15) + row + k), A[i][k]));
            ys = tape.add(ys, tape.mul(pass.param(b.b(14) + row + k), S[i][k]));
          }
          acc_t = tape.add(acc_t, tape.mul(pt[e], yt));
          acc_s = tape.add(acc_s, tape.mul(ps[e], ys));
        }
        const NodeId half = tape.constant(0.5);
        pred.push_back(tape.mul(half, tape.add(acc_t, acc_s)));
      }
    } else if (profile == Profile::SpatialShiftGraphonMoE) {
      NodeList logits;
      for (std::uint64_t e = 0; e < E; ++e) {
        const NodeList x_e = pass.expert_input(i, e, A, U);
        NodeId logit = pass.head(b.b(12) + e * (H + 1), x_e);
        // Lowers the masked expert's softmax weight by a factor of about 1e-13 instead of removing
        // it, so pi keeps E entries.
        if (inputs.masked_expert && *inputs.masked_expert == e) logit = tape.add(logit, tape.constant(-30.0));
        logits.push_back(logit);
      }
      const NodeList pi = tape.softmax(logits);
      for (std::uint64_t s = 0; s < Hz; ++s) {
        NodeId acc = tape.constant(0.0);
        for (std::uint64_t e = 0; e < E; ++e) {
          const NodeList x_e = pass.expert_input(i, e, A, U);
          const NodeId y = pass.head(b.b(15) + (e * Hz + s) * (H + 1), x_e);
          acc = tape.add(acc, tape.mul(pi[e], y));
        }
        pred.push_back(acc);
      }
    } else {
      // The remaining profiles use one linear head row per horizon, without gates or experts.
      for (std::uint64_t s = 0; s < Hz; ++s) pred.push_back(pass.head(b.b(30) + s * (H + 1), out.representations[i]));
    }
  }
  return out;
}

}  // namespace venlora::geo_st
