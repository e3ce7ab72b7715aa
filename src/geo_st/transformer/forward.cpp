// The forward pass, stage by stage in push order: parameters, constants and
// the input embedding; temporal and spatial attention; the profile's own
// stage; the node loop; the heads. The order of pushes defines node
// indices, dropout positions and the exported graph, so every loop runs in
// the order written.
#include "geo_st/transformer/forward.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <functional>
#include <numeric>

#include "geo_st/graph/backtest_report.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

using Profile = PaperGraphTransformerProfile;
using Table = std::vector<NodeList>;  // rows of H nodes

// Records one forecast of the transformer as nodes on an activation tape: record_forward_pass
// pushes the parameters, then one Pass object pushes the stages in turn. Stages hand each other
// tables of node ids rather than numbers. Temporal attention at the last window step gives A,
// spatial attention over A gives S, and the profile decides which further tables are built and
// which parameter blocks the heads read. The hop distances must be stored in the Pass before a
// stage adds a distance bias, and graphon_experts must have filled a node's row of U before the
// prediction loop reads it.
constexpr double kTwoPi = 6.283185307179586;

// Copies the ids from lo up to, but not including, hi. It pushes nothing on the tape, so cutting a
// row into heads leaves the node numbering alone; lo equal to hi gives an empty row.
NodeList slice(const NodeList& row, std::uint64_t lo, std::uint64_t hi) {
  return NodeList(row.begin() + static_cast<std::ptrdiff_t>(lo), row.begin() + static_cast<std::ptrdiff_t>(hi));
}

// What the stages of one pass share. State, inputs and tape are held by reference, so a Pass must
// not outlive them. embedding fills x and forward_weights, and record_forward_pass fills dist; a
// stage run earlier would index empty vectors.
struct Pass {
  const TrainableGraphTransformerState& state;
  const ForwardPassInputs& in;
  ActivationTape& tape;
  GraphTransformerParameterLayout layout;
  NodeList params;
  // In order: nodes, hidden width, attention heads, horizons, experts, graph order and window
  // rows. They share one type and are filled by position, so a swap here or at the initializer
  // would still compile.
  std::uint64_t N, H, m, Hz, E, K, T;
  std::vector<NodeList> x;     // window constants [t][node]
  NodeList forward_weights;    // one per entry of the graph
  std::vector<std::vector<std::uint64_t>> dist;

  std::uint64_t b(std::size_t block) const { return layout.block(block); }
  NodeId param(std::uint64_t index) const { return params[index]; }
  // Start of copy r of a dense H to H layer within a block. The stride leaves room for H * H
  // weights and H biases: with H = 4 it is 20, so copy 2 starts 40 past the block.
  std::uint64_t layer(std::size_t block, std::uint64_t r) const { return b(block) + r * H * (H + 1); }
  // Head g covers units lo(g) up to hi(g). Since hi(g) equals lo(g + 1), the heads tile 0 to H
  // without gaps even when m does not divide H: H = 10 and m = 4 give the bounds 0, 2, 5, 7, 10.
  std::uint64_t lo(std::uint64_t g) const { return g * H / m; }
  std::uint64_t hi(std::uint64_t g) const { return (g + 1) * H / m; }
  NodeList dense_hh(std::uint64_t base, const NodeList& input) { return tape.dense(params, base, H, H, input); }

  // y = bias + sum of weight k times x[k], a head row at p.
  NodeId head(std::uint64_t p, const NodeList& row) {
    // The bias follows the H weights, so one head takes H + 1 parameters, and the sum starts from
    // it.
    NodeId y = param(p + H);
    for (std::uint64_t k = 0; k < H; ++k) y = tape.add(y, tape.mul(param(p + k), row[k]));
    return y;
  }

  NodeId distance_bias(std::uint64_t i, std::uint64_t j) const {
    // Distances of N or more share the last entry, so the block is read at offsets 0 to N.
    return param(b(11) + std::min<std::uint64_t>(N, dist[i][j]));
  }

  // Softmax attention of one query over rows of keys and values, head by head.
  void softmax_heads(const NodeList& q, const Table& keys, const Table& values, NodeList& out,
                     const std::function<NodeId(std::size_t, NodeId)>& bias) {
    // Each head overwrites its own range of out, which must already have H entries. Keys and
    // values must have equal length, one row per attended position.
    for (std::uint64_t g = 0; g < m; ++g) {
      const std::uint64_t l = lo(g), h = hi(g);
      const NodeList qg = slice(q, l, h);
      NodeList scores;
      scores.reserve(keys.size());
      for (std::size_t t = 0; t < keys.size(); ++t) {
        const NodeList kg = slice(keys[t], l, h);
        const NodeId s = tape.dot(qg, kg);
        // The bias is pushed right after its own score, so scores and biases alternate on the
        // tape. Without a bias function the plain dot product goes into the softmax.
        scores.push_back(bias ? bias(t, s) : s);
      }
      const NodeList w = tape.softmax(scores);
      Table value_slices;
      value_slices.reserve(values.size());
      for (const NodeList& v : values) value_slices.push_back(slice(v, l, h));
      const NodeList y = tape.weighted_sum(w, value_slices, 0, h - l);
      std::copy(y.begin(), y.end(), out.begin() + static_cast<std::ptrdiff_t>(l));
    }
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
};

std::vector<Table> Pass::embedding() {
  const CsrAdjacency& graph = *in.graph;
  // The transposed, row-normalised support; its weights are constants of
  // every pass even where no stage reads them.
  const CsrAdjacency backward = graph.reverse_row_normalized(N).row_normalized();
  // Only the first N entries of a window row are read. These constants come before the graph
  // weights, and that order fixes their node indices.
  x.assign(T, NodeList{});
  for (std::uint64_t t = 0; t < T; ++t) {
    x[t].reserve(N);
    for (std::uint64_t j = 0; j < N; ++j) x[t].push_back(tape.constant(in.window_rows[t][j]));
  }
  forward_weights.reserve(graph.data.size());
  for (double w : graph.data) forward_weights.push_back(tape.constant(w));
  for (double w : backward.data) tape.constant(w);

  // Row i of the graph weights applied to the inputs of the same step, one edge at a time. A node
  // whose row has no edges keeps the constant 0.
  std::vector<NodeList> agg(T, NodeList{});
  for (std::uint64_t t = 0; t < T; ++t) {
    agg[t].reserve(N);
    for (std::uint64_t i = 0; i < N; ++i) {
      NodeId acc = tape.constant(0.0);
      for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
        acc = tape.add(acc, tape.mul(forward_weights[e], x[t][graph.indices[e]]));
      agg[t].push_back(acc);
    }
  }
  // Degrees count stored entries and ignore their weights: entries 0 to 1 and 0 to 2 give node 0
  // an out-degree of 2 and nodes 1 and 2 an in-degree of 1 each. A repeated entry counts again.
  std::vector<double> d_in(N, 0.0), d_out(N, 0.0);
  for (std::uint64_t j : graph.indices) d_in[j] += 1.0;
  for (std::uint64_t i = 0; i < N; ++i) d_out[i] = static_cast<double>(graph.indptr[i + 1] - graph.indptr[i]);

  NodeList tau;
  tau.reserve(T);
  // Relative position in the window, ending at exactly 1: a window of 4 steps gives 0.25, 0.5,
  // 0.75 and 1.
  for (std::uint64_t t = 0; t < T; ++t) tau.push_back(tape.constant(static_cast<double>(t + 1) / static_cast<double>(T)));
  // A short lag of 0 means that none is set, and the main periodicity stands in. Both periods are
  // then raised to at least 1, so the phase is never divided by zero.
  const std::uint64_t lag = state.periodic_short_lag == 0 ? state.periodicity : state.periodic_short_lag;
  const double short_period = static_cast<double>(std::max<std::uint64_t>(1, lag));
  const double long_period = static_cast<double>(std::max<std::uint64_t>(1, state.periodicity));
  NodeList short_sine, long_sine;
  for (std::uint64_t t = 0; t < T; ++t) {
    // The phase counts from the origin, not from the window start, so the same step has the same
    // sine in whichever window it appears. With period 4 and origin 0, the first step has phase 1
    // and sine 1.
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
  auto degree_row = [&](double d) {
    // Turns a degree into a row of the degree embeddings, from 0 to N. With N = 4 a degree of 6,
    // possible through repeated entries, reads row 4 instead of running into the next parameters.
    const double r = std::round(d);
    return std::min<std::uint64_t>(N, r > 0.0 ? static_cast<std::uint64_t>(r) : 0);
  };

  std::vector<Table> h(T, Table(N));
  for (std::uint64_t t = 0; t < T; ++t) {
    for (std::uint64_t i = 0; i < N; ++i) {
      const std::uint64_t a = degree_row(d_in[i]), c = degree_row(d_out[i]);
      NodeList& row = h[t][i];
      row.reserve(H);
      for (std::uint64_t k = 0; k < H; ++k) {
        const NodeId s = tape.sin(tape.add(tape.mul(param(b(1) + k), tau[t]), param(b(2) + k)));
        // The position in this array selects the parameter row that multiplies the feature.
        // Reordering it would pair stored weights with the wrong inputs.
        const std::array<NodeId, 7> features{x[t][i], agg[t][i], s, short_sine[t], long_sine[t], in_degree[i],
                                             out_degree[i]};
        // Block 0 holds 7 rows of H weights and then H biases, so the bias of unit k lies at 7 * H
        // + k. The sum starts there and adds the features in order, then the two degree
        // embeddings.
        NodeId acc = param(b(0) + 7 * H + k);
        for (std::uint64_t f = 0; f < 7; ++f) acc = tape.add(acc, tape.mul(param(b(0) + f * H + k), features[f]));
        acc = tape.add(acc, param(b(3) + a * H + k));
        acc = tape.add(acc, param(b(4) + c * H + k));
        row.push_back(tape.tanh(acc));
      }
    }
  }
  return h;
}

Table Pass::temporal_attention(const std::vector<Table>& h) {
  // The zeros are placeholder node ids, not a constant 0. The heads together cover each of the H
  // entries, so all of them are replaced.
  Table A(N, NodeList(H, 0));
  const bool linear = in.profile == Profile::EfficientHighOrder;
  for (std::uint64_t i = 0; i < N; ++i) {
    // Only the last step asks; keys and values come from all T steps. The result is therefore one
    // row per node rather than one per step.
    const NodeList q = dense_hh(layer(5, 0), h[T - 1][i]);
    Table keys, values;
    keys.reserve(T);
    values.reserve(T);
    // Key and value are pushed in turn for each step here, while causal_stack pushes all keys
    // before the values. Merging the two forms would renumber the nodes.
    for (std::uint64_t t = 0; t < T; ++t) {
      keys.push_back(dense_hh(layer(6, 0), h[t][i]));
      values.push_back(dense_hh(layer(7, 0), h[t][i]));
    }
    if (!linear) {
      softmax_heads(q, keys, values, A[i], nullptr);
      continue;
    }
    for (std::uint64_t g = 0; g < m; ++g) {
      Table key_slices, value_slices;
      for (std::uint64_t t = 0; t < T; ++t) {
        key_slices.push_back(slice(keys[t], lo(g), hi(g)));
        value_slices.push_back(slice(values[t], lo(g), hi(g)));
      }
      // The linear form condenses a head's keys and values into one memory, which the query then
      // reads, so no softmax over the steps is recorded. The value slice of the query's own step
      // is passed along with it.
      const LinearAttentionState memory = tape.linear_attention_state(key_slices, value_slices);
      const NodeList y = tape.linear_attention_read(slice(q, lo(g), hi(g)), memory, value_slices[T - 1]);
      std::copy(y.begin(), y.end(), A[i].begin() + static_cast<std::ptrdiff_t>(lo(g)));
    }
  }
  return A;
}

Table Pass::spatial_attention(const Table& A) {
  Table S(N, NodeList(H, 0));
  for (std::uint64_t i = 0; i < N; ++i) {
    const NodeList q = dense_hh(layer(8, 0), A[i]);
    Table keys, values;
    keys.reserve(N);
    values.reserve(N);
    // Keys and values are pushed afresh for each querying node, which makes N * (2 * N + 1) dense
    // layers in all. estimated_pass_nodes counts them that way, and sharing them would change the
    // node numbering.
    for (std::uint64_t j = 0; j < N; ++j) {
      keys.push_back(dense_hh(layer(9, 0), A[j]));
      values.push_back(dense_hh(layer(10, 0), A[j]));
    }
    softmax_heads(q, keys, values, S[i], [&](std::size_t j, NodeId s) { return tape.add(s, distance_bias(i, j)); });
  }
  return S;
}

Table Pass::linear_spatial_attention(const Table& A) {
  // Here keys and values are pushed once and condensed into one memory per head, so the stage
  // needs 3 * N dense layers. It reads blocks 5, 6 and 7 at copy 0, the same parameters as
  // temporal_attention.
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

void Pass::causal_stack(const std::vector<Table>& h, Table& A, Table& S) {
  std::vector<Table> E = h;
  // Each constant takes a node index, so removing either would renumber what is pushed after it.
  tape.constant(0.0);
  tape.constant(0.0);
  std::vector<Table> TA, SA;
  // Three rounds with their own parameter copies. Each runs temporal attention per node, then
  // spatial attention per step on its result, and feeds the sum of the two to the next round.
  for (std::uint64_t r = 0; r < 3; ++r) {
    const NodeId ta_zero = tape.constant(0.0);
    TA.assign(T, Table(N, NodeList(H, ta_zero)));
    for (std::uint64_t t = 0; t < T; ++t) {
      for (std::uint64_t i = 0; i < N; ++i) {
        const NodeList q = dense_hh(layer(5, r), E[t][i]);
        Table keys, values;
        // Step t sees only steps 0 to t, so no row depends on a later step; step 0 attends to
        // itself alone.
        for (std::uint64_t s = 0; s <= t; ++s) keys.push_back(dense_hh(layer(6, r), E[s][i]));
        for (std::uint64_t s = 0; s <= t; ++s) values.push_back(dense_hh(layer(7, r), E[s][i]));
        softmax_heads(q, keys, values, TA[t][i], nullptr);
      }
    }
    const NodeId sa_zero = tape.constant(0.0);
    SA.assign(T, Table(N, NodeList(H, sa_zero)));
    for (std::uint64_t t = 0; t < T; ++t) {
      for (std::uint64_t i = 0; i < N; ++i) {
        const NodeList q = dense_hh(layer(8, r), TA[t][i]);
        Table keys, values;
        for (std::uint64_t j = 0; j < N; ++j) keys.push_back(dense_hh(layer(9, r), TA[t][j]));
        for (std::uint64_t j = 0; j < N; ++j) values.push_back(dense_hh(layer(10, r), TA[t][j]));
        softmax_heads(q, keys, values, SA[t][i],
                      [&](std::size_t j, NodeId s) { return tape.add(s, distance_bias(i, j)); });
      }
    }
    for (std::uint64_t t = 0; t < T; ++t)
      for (std::uint64_t i = 0; i < N; ++i)
        for (std::uint64_t k = 0; k < H; ++k) E[t][i][k] = tape.add(TA[t][i][k], SA[t][i][k]);
  }
  // The last step of the final round replaces the A and S passed in. The heads take the two tables
  // separately, not their sum E.
  A = TA[T - 1];
  S = SA[T - 1];
}

Table Pass::graph_table(const Table& A) {
  // For the other profiles the table is this one zero node repeated. It is pushed before the
  // profile test, so it takes an index in each of them.
  const NodeId zero = tape.constant(0.0);
  Table G(N, NodeList(H, zero));
  if (in.profile != Profile::GatedGraphTemporal) return G;
  const CsrAdjacency& graph = *in.graph;
  for (std::uint64_t i = 0; i < N; ++i) {
    NodeList acc(H, tape.constant(0.0));
    for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
      for (std::uint64_t k = 0; k < H; ++k)
        acc[k] = tape.add(acc[k], tape.mul(forward_weights[e], A[graph.indices[e]][k]));
    // Block 10 at copy 0 also gives the values of spatial_attention, so under this profile a
    // change to those parameters moves both stages.
    G[i] = dense_hh(layer(10, 0), acc);
  }
  return G;
}

Table Pass::high_order_table(const std::vector<Table>& h, const Table& A) {
  const CsrAdjacency& graph = *in.graph;
  // X is the input propagated o times through the graph, Y the previous round's attention result
  // and O the running output. All start as the last step's embedding, so a graph order of 0
  // returns that embedding unchanged.
  Table X = h[T - 1], Y = X, O = X;
  for (std::uint64_t o = 0; o < K; ++o) {
    Table Z(N, NodeList(H, 0));
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t k = 0; k < H; ++k) Z[i][k] = tape.add(X[i][k], A[i][k]);
    Table q, kk, v;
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
    // The first round counts in full, the second at 0.01 and all later ones at 0.001.
    const NodeId c = tape.constant(o == 0 ? 1.0 : (o == 1 ? 0.01 : 0.001));
    for (std::uint64_t i = 0; i < N; ++i) {
      // The gate comes from the previous round's result, so it must be built before Y is replaced
      // below.
      const NodeList gate = dense_hh(b(19) + o * H * (H + 1), Y[i]);
      for (std::uint64_t k = 0; k < H; ++k) O[i][k] = tape.add(O[i][k], tape.mul(c, tape.mul(L[i][k], gate[k])));
    }
    Y = L;
    const NodeId x_zero = tape.constant(0.0);
    Table next(N, NodeList(H, x_zero));
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t e = graph.indptr[i]; e < graph.indptr[i + 1]; ++e)
        for (std::uint64_t k = 0; k < H; ++k)
          next[i][k] = tape.add(next[i][k], tape.mul(forward_weights[e], X[graph.indices[e]][k]));
    X = std::move(next);
  }
  return O;
}

NodeList Pass::gated_update(std::uint64_t i, const Table& A, const Table& G) {
  NodeList R;
  R.reserve(H);
  for (std::uint64_t k = 0; k < H; ++k) {
    // Block 16 is read from its second entry on: H weights for the reset gate, then H biases for
    // the update gate.
    const NodeId reset = tape.sigmoid(tape.add(A[i][k], tape.mul(param(b(16) + 1 + k), G[i][k])));
    const NodeId update = tape.sigmoid(tape.add(G[i][k], param(b(16) + 1 + H + k)));
    const NodeId candidate = tape.tanh(tape.add(A[i][k], tape.mul(reset, G[i][k])));
    const NodeId one = tape.constant(1.0);
    const NodeId minus = tape.constant(-1.0);
    // Blends the old value with the candidate. An update of 0.75 keeps 0.75 of A and takes 0.25 of
    // the candidate; 1 - update is recorded as 1 + (-1) * update.
    R.push_back(tape.add(tape.mul(update, A[i][k]), tape.mul(tape.add(one, tape.mul(minus, update)), candidate)));
  }
  return R;
}

void Pass::graphon_experts(std::uint64_t i, const Table& A, const Table& S, std::vector<Table>& U) {
  for (std::uint64_t e = 0; e < E; ++e) {
    const NodeId u_i = param(b(28) + e * N + i);
    for (std::uint64_t d = 0; d < N; ++d) {
      const NodeId u_d = param(b(28) + e * N + d);
      for (std::uint64_t k = 0; k < H; ++k) {
        const NodeId s = tape.add(tape.add(tape.mul(u_i, u_d), param(b(29) + e * H + k)), A[i][k]);
        // The noise depends only on the indices and the step counter, so recording the same state
        // again gives the same gates.
        const NodeId noise = tape.constant(graphon_noise(i, d, k, e, state.steps));
        const NodeId two = tape.constant(2.0);
        const NodeId g = tape.sigmoid(tape.mul(two, tape.add(s, noise)));
        // Adds up the gated rows of all N nodes, i itself included, without dividing by N. Each
        // gate lies between 0 and 1.
        U[i][e][k] = tape.add(U[i][e][k], tape.mul(g, S[d][k]));
      }
    }
  }
}

NodeList Pass::expert_input(std::uint64_t i, std::uint64_t e, const Table& A, const std::vector<Table>& U) {
  NodeList u = U[i][e];
  // When an expert is masked, the graphon part is detached for every expert, not just for the
  // masked one. Each call pushes fresh nodes, and the callers repeat it for the gate and for each
  // horizon.
  if (in.masked_expert)
    for (NodeId& n : u) n = tape.detach(n);
  NodeList x_e;
  x_e.reserve(H);
  for (std::uint64_t k = 0; k < H; ++k) x_e.push_back(tape.add(A[i][k], u[k]));
  return x_e;
}

}  // namespace

// An upper estimate of one pass's node count from the shapes (leading terms
// of every stage, doubled), in floating point so that it cannot wrap.
double estimated_pass_nodes(const TrainableGraphTransformerState& s, PaperGraphTransformerProfile profile,
                            std::uint64_t window_rows, std::uint64_t edge_count) {
  using Profile = PaperGraphTransformerProfile;
  const double T = static_cast<double>(window_rows), edges = static_cast<double>(edge_count);
  const double N = static_cast<double>(s.nodes), H = static_cast<double>(s.hidden);
  const double E = static_cast<double>(s.experts), Hz = static_cast<double>(s.horizons);
  const double K = static_cast<double>(s.graph_order), dense = 2.0 * H * (H + 1.0);
  double n = static_cast<double>(s.parameters.size()) + T * N * (20.0 * H + 3.0) + 3.0 * edges * (T + H + 1.0);
  n += N * (2.0 * T + 1.0) * dense + N * T * H * 8.0;
  n += N * (2.0 * N + 1.0) * dense + N * N * H * 8.0;
  // Step t needs one query and 2 * (t + 1) keys and values, T * T + 2 * T layers per node in a
  // round. T = 3 gives 3 + 5 + 7 = 15, and the term used here gives 18.
  if (profile == Profile::HeterogeneousMoE)
    n += 3.0 * (N * (T * T + 3.0 * T) * dense + T * N * (2.0 * N + 1.0) * dense + T * N * (T + N) * H * 8.0);
  if (profile == Profile::EfficientHighOrder) n += K * N * (5.0 * dense + 10.0 * H * H + edges * H);
  // The 10 is the number of nodes that graphon_experts pushes in its innermost loop.
  if (profile == Profile::SpatialShiftGraphonMoE) n += 10.0 * N * N * E * H + N * E * (Hz + 1.0) * 6.0 * H;
  n += N * (E + 1.0) * (Hz + 2.0) * 4.0 * (H + 1.0) + N * H * 12.0;
  return 2.0 * n + 1024.0;
}

double graphon_noise(std::uint64_t i, std::uint64_t d, std::uint64_t k, std::uint64_t expert, std::uint64_t steps) {
  // Mixes the indices into one 64-bit word instead of drawing from a generator, so call order has
  // no effect. The products wrap, which is well defined for unsigned integers.
  const std::uint64_t seed_e = (expert * 0x9E3779B97F4A7C15ull) ^ steps;
  const std::uint64_t seed_ed = (d * 0x94D049BB133111EBull) ^ seed_e;
  std::uint64_t z = (k * 0xD6E8FD506A6A5A93ull) ^ seed_ed ^ (i * 0xBF58476D1CE4E5B9ull);
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits become a fraction v, and its logit is a logistic sample: v = 0.5 gives 0. The
  // half step keeps a zero draw at 2^-54, a logit of about -37.4, instead of the log of 0.
  const double v = (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
  return std::log(v / (1.0 - v));
}

ForwardPassOutput record_forward_pass(const TrainableGraphTransformerState& state, const ForwardPassInputs& inputs) {
  // This profile must be refused here, because the switch below would otherwise send it to the
  // graphon branch.
  VL_ASSERT(inputs.profile != Profile::LongShortFusion, "long/short fusion stages are not part of this pass");
  VL_ASSERT(inputs.graph != nullptr && !inputs.window_rows.empty(), "forward pass needs a graph and a window");
  VL_ASSERT(state.attention_heads >= 1, "forward pass needs at least one attention head");
  ForwardPassOutput out;
  out.tape = ActivationTape(inputs.structure_only);
  ActivationTape& tape = out.tape;
  const std::uint64_t P = state.parameters.size();
  // Positional initialization: the values must follow the member order of Pass. The last three are
  // left empty for later stages.
  Pass pass{state, inputs, tape, state.layout(), NodeList(P), state.nodes, state.hidden, state.attention_heads,
            state.horizons, state.experts, state.graph_order, inputs.window_rows.size(), {}, {}, {}};
  VL_ASSERT(pass.layout.total() == P, "parameter vector does not match its layout");
  VL_ASSERT(inputs.graph->node_count() == pass.N, "graph does not match the state's nodes");
  for (const auto& row : inputs.window_rows) VL_ASSERT(row.size() >= pass.N, "window row shorter than the nodes");
  // Reserving only takes address space: pages are touched as nodes arrive.
  tape.reserve(static_cast<std::size_t>(std::min(
      estimated_pass_nodes(state, inputs.profile, pass.T, inputs.graph->edge_count()), 4294967295.0)));
  // Parameters go first, so their nodes precede every constant and stage.
  for (std::uint64_t i = 0; i < P; ++i) pass.params[i] = tape.parameter(i, state.parameters[i]);

  const Profile profile = inputs.profile;
  const std::uint64_t N = pass.N, H = pass.H, Hz = pass.Hz, E = pass.E;
  const std::vector<Table> h = pass.embedding();
  Table A = pass.temporal_attention(h);
  // Needed before the next line, where spatial_attention reads dist. It pushes nothing on the
  // tape.
  pass.dist = hop_distances(*inputs.graph, N);
  Table S = profile == Profile::EfficientHighOrder ? pass.linear_spatial_attention(A) : pass.spatial_attention(A);
  if (profile == Profile::HeterogeneousMoE) pass.causal_stack(h, A, S);
  const Table G = pass.graph_table(A);
  const Table O = profile == Profile::EfficientHighOrder ? pass.high_order_table(h, A) : Table{};
  // All entries of U start as this one node; graphon_experts replaces the ids and does not alter
  // the node.
  const NodeId u_zero = tape.constant(0.0);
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
      default:
        pass.graphon_experts(i, A, S, U);
        // The representation leaves the experts out: their sums in U enter only at the heads.
        R = A[i];
        break;
    }
  }

  out.predictions.assign(N, NodeList{});
  const auto& b = pass;
  for (std::uint64_t i = 0; i < N; ++i) {
    NodeList& pred = out.predictions[i];
    if (profile == Profile::HeterogeneousMoE) {
      NodeList lt, ls;
      for (std::uint64_t e = 0; e < E; ++e) lt.push_back(pass.head(b.b(12) + e * (H + 1), A[i]));
      for (std::uint64_t e = 0; e < E; ++e) ls.push_back(pass.head(b.b(13) + e * (H + 1), S[i]));
      const NodeList pt = tape.softmax(lt);
      const NodeList ps = tape.softmax(ls);
      // Two entries per node, temporal then spatial, so node i has entries 2 * i and 2 * i + 1.
      // The other profiles leave the list empty.
      out.gate_distributions.push_back(pt);
      out.gate_distributions.push_back(ps);
      for (std::uint64_t s = 0; s < Hz; ++s) {
        NodeId acc_t = tape.constant(0.0);
        NodeId acc_s = tape.constant(0.0);
        for (std::uint64_t e = 0; e < E; ++e) {
          // Experts are the outer index and horizons the inner one. With Hz = 12 and H = 8, expert
          // 1 at horizon 2 starts at 14 * 9 = 126, with its bias at 134.
          const std::uint64_t row = (e * Hz + s) * (H + 1);
          NodeId yt = pass.param(b.b(15) + row + H);
          NodeId ys = pass.param(b.b(14) + row + H);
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
        // Lowers the odds of this expert by a factor of e^30, about 10^13, while the logits stay
        // finite. A sole expert keeps weight 1, since a softmax over one entry ignores the shift.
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
      for (std::uint64_t s = 0; s < Hz; ++s) pred.push_back(pass.head(b.b(30) + s * (H + 1), out.representations[i]));
    }
  }
  return out;
}

}  // namespace venlora::geo_st
