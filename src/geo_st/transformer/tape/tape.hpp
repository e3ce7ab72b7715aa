#pragma once
// The graph transformer's activation tape: every scalar of a forward pass is
// one fixed-size node (kind, two 32-bit operands, value), pushed in the order
// the computation runs, and gradients come from one reverse sweep over the
// list. A tape belongs to one thread; the access guard is a plain counter
// that catches a push from inside a read, not races.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "geo_st/transformer/tape/fused_dense.hpp"
#include "geo_st/transformer/tape/nodes.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

class ActivationTape {
 public:
  // `fuse` false records every node plainly also when recording values.
  explicit ActivationTape(bool structure_only, bool fuse = true)
      : structure_only_(structure_only), fuse_(fuse && !structure_only) {}
  ActivationTape(ActivationTape&&) = default;
  ActivationTape& operator=(ActivationTape&&) = default;
  // Hands its node storage to the next tape of this thread.
  ~ActivationTape();

  // Room for `nodes` nodes, from this thread's last tape's storage when it
  // is large enough (one pass after another then touches no fresh pages).
  void reserve(std::size_t nodes);
  bool structure_only() const { return structure_only_; }
  std::size_t size() const { return nodes_.size(); }
  const TapeNode& node(std::size_t i) const { return nodes_[i]; }

  NodeId constant(double value);
  NodeId parameter(std::uint64_t index, double value);
  // parameter(i, values[i]) for every i in order, as one append; the nodes.
  NodeList parameters(std::span<const double> values);
  NodeId add(NodeId a, NodeId b) { return push_binary(TapeOp::Add, a, b); }
  NodeId mul(NodeId a, NodeId b) { return push_binary(TapeOp::Mul, a, b); }
  NodeId div(NodeId a, NodeId b) { return push_binary(TapeOp::Div, a, b); }
  NodeId max(NodeId a, NodeId b) { return push_binary(TapeOp::Max, a, b); }
  NodeId tanh(NodeId a) { return push_unary(TapeOp::Tanh, a); }
  NodeId exp(NodeId a) { return push_unary(TapeOp::Exp, a); }
  NodeId sqrt(NodeId a) { return push_unary(TapeOp::Sqrt, a); }
  NodeId sin(NodeId a) { return push_unary(TapeOp::Sin, a); }
  NodeId sigmoid(NodeId a) { return push_unary(TapeOp::Sigmoid, a); }
  NodeId detach(NodeId a) { return push_unary(TapeOp::Detach, a); }

  // Constant 0.0, then mul and add per pair over the shorter list.
  NodeId dot(std::span<const NodeId> left, std::span<const NodeId> right);

  double value(std::size_t index) const;
  std::vector<double> backward(std::size_t output, std::uint64_t parameter_count) const;
  ScalarGraphExport export_scalar_graph() const;

  // Layer primitives; `params` is the parameter-node list of the model.
  NodeList softmax(std::span<const NodeId> logits);
  NodeList dense(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in, std::uint64_t n_out,
                 std::span<const NodeId> inputs, std::uint64_t j0, std::uint64_t j1);
  NodeList dense(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in, std::uint64_t n_out,
                 std::span<const NodeId> inputs) {
    return dense(params, base, n_in, n_out, inputs, 0, n_out);
  }
  // dense() of one row computed once: every copy pushes the nodes, values
  // and reverse steps of a dense() call of its own, without recomputing it.
  SharedDenseRow share_dense(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in,
                             std::uint64_t n_out, std::span<const NodeId> inputs);
  NodeList dense_copy(SharedDenseRow row);
  // The input embedding: `units` outputs per cell, unit k being tanh(bias_k
  // + sum_f weight_fk feature_f + in_k[a] + out_k[c]), the third of the
  // seven features sin(sine_weight_k time + sine_phase_k) and the others the
  // six given; plainly a mul, add, sin, a mul and add per feature, two adds
  // and the tanh. `params` per unit: sine weight, phase, bias, seven
  // weights (10 x units), then the in- and out-degree tables (rows x units).
  std::uint32_t embedding_layer(std::span<const NodeId> params, std::uint64_t units, std::uint64_t rows);
  NodeList embed_cell(std::uint32_t layer, NodeId time, std::span<const NodeId> features, std::uint64_t in_row,
                      std::uint64_t out_row);
  // A gated causal layer (see FusedGateLayer): `params` are its 4 H^2 + 2H
  // weights and biases in that order; a cell's H outputs over its near and
  // far input rows, plainly per unit the f and g multiply-adds term by term,
  // the tanh, the sigmoid and their product.
  std::uint32_t gate_layer(std::span<const NodeId> params, std::uint64_t width);
  NodeList gate_cell(std::uint32_t layer, std::span<const NodeId> near, std::span<const NodeId> far);
  // `width` outputs, output k plainly Constant 0.0 then a mul and add per
  // row e in order (weights[e] times rows[e][k]).
  NodeList row_sum(std::span<const NodeId> weights, std::span<const NodeList* const> rows, std::uint64_t width);
  // Softmax attention of one query over copies of shared key and value rows
  // (width H, `heads` heads, unscaled scores, one bias node per key when
  // given): the copies in the order given (interleaved or keys first), then
  // per head the scores, softmax and weighted sum; H output nodes.
  NodeList attend(std::span<const NodeId> query, std::span<const SharedDenseRow> keys,
                  std::span<const SharedDenseRow> values, std::span<const NodeId> biases, std::uint64_t heads,
                  bool interleaved);
  NodeList layer_norm(std::span<const NodeId> params, std::uint64_t base, std::span<const NodeId> inputs);
  NodeList l2_normalize(std::span<const NodeId> inputs);
  NodeList relu(std::span<const NodeId> inputs);
  NodeId dropout(NodeId input, std::uint64_t seed, std::uint64_t position, bool training, double rate);
  NodeList residual_dropout(std::span<const NodeId> x, std::span<const NodeId> y, std::uint64_t seed,
                            std::uint64_t position_base, bool training);
  NodeList weighted_sum(std::span<const NodeId> weights, const std::vector<NodeList>& rows, std::uint64_t lo,
                        std::uint64_t hi);
  // One transformer encoder layer over the tokens (training always on).
  struct EncoderBases {
    std::uint64_t query, key, value, output, feed_forward, layer_norm;
  };
  std::vector<NodeList> encode_token_sequence(std::span<const NodeId> params, const std::vector<NodeList>& tokens,
                                              const EncoderBases& bases, std::uint64_t hidden, std::uint64_t heads,
                                              std::uint64_t seed);
  // Folds over column c of the rows: acc + sum of row[c] / n, and acc + the
  // sum of (row[c] - mean)^2 / n, one constant 1/n per row.
  NodeId accumulate_mean(NodeId acc, std::size_t c, const std::vector<NodeList>& rows, double n);
  NodeId accumulate_variance(NodeId acc, std::size_t c, NodeId mean, const std::vector<NodeList>& rows, double n);
  LinearAttentionState linear_attention_state(const std::vector<NodeList>& keys, const std::vector<NodeList>& values);
  NodeList linear_attention_read(std::span<const NodeId> query, const LinearAttentionState& state,
                                 std::span<const NodeId> prior);

 private:
  NodeId push(TapeOp kind, std::uint32_t first, std::uint32_t second, double value);
  NodeId push_unary(TapeOp kind, NodeId a);
  NodeId push_binary(TapeOp kind, NodeId a, NodeId b);
  // n nodes appended in one piece, node j being (kind, first, second + j,
  // values[j]), as n push() calls would; their ids go on the end of `ids`.
  void push_run(TapeOp kind, std::uint32_t first, std::uint32_t second, const double* values, std::size_t n,
                NodeList& ids);
  NodeId param_node(std::span<const NodeId> params, std::uint64_t index) const;
  std::uint32_t fused_layer(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in,
                            std::uint64_t n_out);
  SharedDenseRow fused_row(std::uint32_t layer, std::span<const NodeId> inputs, std::uint64_t j0, std::uint64_t j1);
  NodeList push_dense_outputs(SharedDenseRow row, std::uint64_t j0, std::uint64_t j1);
  std::size_t replay_fused_group(std::uint32_t group, std::vector<double>& adjoint) const;
  // replay_dense_chain over every output of each copy in turn; copies of
  // at most two layers have their weight and bias additions made together,
  // each slot's additions in the copies' order.
  void replay_dense_copies(std::span<const DenseCopy> copies, std::vector<double>& adjoint) const;
  void replay_dense_chain(const FusedDenseRow& row, std::uint64_t j0, std::uint64_t j1, const double* output_adjoint,
                          std::vector<double>& adjoint) const;
  NodeList attend_plainly(std::span<const NodeId> query, std::span<const SharedDenseRow> keys,
                          std::span<const SharedDenseRow> values, std::span<const NodeId> biases,
                          std::uint64_t heads, bool interleaved);
  std::size_t replay_fused_attention(std::uint32_t query, std::vector<double>& adjoint) const;
  // Appends nodes to an export; `index` maps tape nodes to exported ones.
  struct GraphWriter {
    ScalarGraphExport& out;
    std::vector<std::uint32_t>& index;
    std::uint32_t emit(TapeOp kind, std::uint32_t left, std::uint32_t right, double value,
                       std::uint32_t slot = 0xFFFFFFFFu);
    // The plain softmax chain over n scores (max shift, exp, sum, divide), as
    // the unfused attention records it; ex and ex_value are scratch.
    void emit_softmax(std::size_t n, const std::uint32_t* score, const double* score_value, std::uint32_t* ex,
                      double* ex_value, std::uint32_t* weight, double* weight_value);
  };
  void export_fused_dense(GraphWriter& w, const TapeNode& node) const;
  std::uint32_t export_dense_chain(GraphWriter& w, const FusedDenseRow& row, std::uint64_t j) const;
  void export_fused_attention(GraphWriter& w, std::uint32_t query) const;
  // Head [lo, hi) of token t's attention in the encoder layer, written into
  // `out`; the dropout of weight j is at position g + (j + t * count) * heads.
  void attend_token_head(std::span<const NodeId> query, const std::vector<NodeList>& keys,
                         const std::vector<NodeList>& values, std::uint64_t lo, std::uint64_t hi, std::uint64_t seed,
                         std::uint64_t position, std::uint64_t stride, NodeList& out);
  std::size_t replay_fused_token_head(std::uint32_t head, std::vector<double>& adjoint) const;
  std::size_t replay_fused_embedding(std::uint32_t cell, std::vector<double>& adjoint) const;
  void export_fused_embedding(GraphWriter& w, std::uint32_t cell) const;
  std::size_t replay_fused_gate(std::uint32_t cell, std::vector<double>& adjoint) const;
  void export_fused_gate(GraphWriter& w, std::uint32_t cell) const;
  std::size_t replay_fused_row_sum(std::uint32_t sum, std::vector<double>& adjoint) const;
  void export_fused_row_sum(GraphWriter& w, std::uint32_t sum) const;
  void export_fused_token_head(GraphWriter& w, std::uint32_t head) const;

  mutable std::int64_t guard_ = 0;
  // Scratch rows of the fused steps, kept from one call to the next; each
  // step has slots of its own, as the replays call one another.
  enum ScratchSlot : std::size_t {
    kAttentionKeys, kAttentionValues, kAttentionWeights, kAttentionExps, kAttentionQuery, kAttentionColumns,
    kAttentionScores,
    kDenseGradient, kDenseInputAdjoint, kTokenKept, kTokenExps, kCopyGradients,
    kAttendQuery, kAttendOutputs, kAttendScores, kGateOutputs, kRowSumOutputs, kEmbeddingOutputs, kScratchSlots
  };
  mutable std::array<std::vector<double>, kScratchSlots> scratch_;
  mutable std::vector<DenseCopy> copy_scratch_;
  mutable std::vector<const double*> row_pointers_;
  TapeNodes nodes_;
  // The last run that parameters() appended: nodes [first, first + count)
  // are parameters 0 .. count - 1.
  std::size_t parameter_run_first_ = 0, parameter_run_count_ = 0;
  // Every parameter node on the tape, in runs or alone.
  std::size_t parameter_nodes_ = 0;
  FusedDenseTables fused_;
  bool structure_only_;
  bool fuse_;
};

inline double tape_floored(double x) { return x > kTapeFloor ? x : kTapeFloor; }
inline double tape_larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a >= b ? a : b;
}

// Pushes run for every scalar of a pass, so they are inline.
inline NodeId ActivationTape::push(TapeOp kind, std::uint32_t first, std::uint32_t second, double value) {
  VL_ASSERT(guard_ == 0, "activation tape is already borrowed");
  VL_ASSERT(nodes_.size() < std::numeric_limits<std::uint32_t>::max(), "activation tape exceeds u32 node indices");
  guard_ = -1;
  const auto index = static_cast<NodeId>(nodes_.size());
  nodes_.push_back(TapeNode{kind, first, second, value});
  guard_ = 0;
  return index;
}

inline NodeId ActivationTape::push_unary(TapeOp kind, NodeId a) {
  if (structure_only_) return push(kind, a, 0, 0.0);
  VL_ASSERT(a < nodes_.size(), "activation tape operand out of range");
  const double x = nodes_[a].value;
  double v = 0.0;
  switch (kind) {
    case TapeOp::Tanh: v = std::tanh(x); break;
    case TapeOp::Exp: v = std::exp(x); break;
    case TapeOp::Sqrt: v = std::sqrt(tape_floored(x)); break;
    case TapeOp::Sin: v = std::sin(x); break;
    case TapeOp::Sigmoid: v = 1.0 / (std::exp(-x) + 1.0); break;
    default: v = x; break;  // Detach
  }
  return push(kind, a, 0, v);
}

inline NodeId ActivationTape::push_binary(TapeOp kind, NodeId a, NodeId b) {
  if (structure_only_) return push(kind, a, b, 0.0);
  VL_ASSERT(a < nodes_.size() && b < nodes_.size(), "activation tape operand out of range");
  const double x = nodes_[a].value, y = nodes_[b].value;
  double v = 0.0;
  switch (kind) {
    case TapeOp::Add: v = x + y; break;
    case TapeOp::Mul: v = x * y; break;
    case TapeOp::Div: v = x / tape_floored(y); break;
    default: v = tape_larger(x, y); break;  // Max
  }
  return push(kind, a, b, v);
}


// Whether dropout with this seed, position and rate drops its input: the
// position's hash mod 10,000 below round(10,000 x rate).
bool dropout_drops(std::uint64_t seed, std::uint64_t position, double rate);

}  // namespace venlora::geo_st
