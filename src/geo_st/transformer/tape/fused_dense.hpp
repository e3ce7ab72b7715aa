#pragma once
// The records behind the tape's fused dense outputs and attention queries. A value-recording tape
// keeps each output of a dense layer as one node whose reverse step replays
// the multiply-add chain the layer would have pushed, in the same order, so
// values and gradients are those of the chain; rows computed once can be
// handed to many consumers (the keys and values of an attention).
#include <cstdint>
#include <vector>

#include "geo_st/transformer/tape/nodes.hpp"

namespace venlora::geo_st {

// One dense layer as a run of parameter nodes: weight (k, j) is node
// first_weight + k * n_out + j and bias j is first_weight + n_in * n_out + j.
struct FusedDenseLayer {
  const std::uint32_t* params = nullptr;
  std::size_t param_count = 0;
  std::uint64_t base = 0, n_in = 0, n_out = 0;
  // Whether the block's parameter nodes are consecutive, which the replay
  // relies on; a layer that is not is recorded as plain chains.
  bool contiguous = false;
  std::uint32_t first_weight = 0;
  std::vector<double> weights;     // [k][j], values of the weight nodes
  std::vector<double> transposed;  // [j][k]
  std::vector<double> biases;
};

// One input row through one layer: its inputs and the values of its outputs.
struct FusedDenseRow {
  std::uint32_t layer = 0;
  std::uint64_t inputs = 0;   // offset of its `used` input nodes
  std::uint64_t outputs = 0;  // offset of its n_out output values
  std::uint32_t used = 0;     // min(n_in, length of the input row)
  std::uint32_t input_low = 0, input_high = 0;  // the inputs' smallest node and largest + 1
  bool fused = false;         // else every copy is recorded as plain chains
  bool consecutive = false;   // the inputs are nodes input_low, input_low + 1, ...
};

// The outputs [j0, j1) of one copy of a row, consecutive on the tape from
// first_node.
struct FusedDenseGroup {
  std::uint32_t row = 0;
  std::uint32_t first_node = 0;
  std::uint32_t j0 = 0, j1 = 0;
};

// One copy of a fused row in a reverse sweep: its row and the adjoints of
// its n_out outputs.
struct DenseCopy {
  std::uint32_t row = 0;
  const double* output_adjoint = nullptr;
};

// One query of a softmax attention over shared key and value rows: the
// copies of every key and value row, then per head the scores (plus an
// optional bias node per key), the softmax and the weighted sum of the
// values, as one group of `width` output nodes from first_node.
struct FusedAttentionQuery {
  std::uint64_t query = 0;    // offset of the `width` query nodes in ids
  std::uint64_t keys = 0;     // offset of the `count` key rows in ids
  std::uint64_t values = 0;   // offset of the `count` value rows in ids
  std::uint64_t biases = 0;   // offset of the `count` bias nodes in ids
  std::uint64_t cache = 0;    // offset of exp (count x heads), weights, sums in cache
  std::uint32_t count = 0, width = 0, heads = 0;
  std::uint32_t first_node = 0;
  bool biased = false;
  bool interleaved = false;   // copies key 0, value 0, key 1, ... else keys then values
};

// One head of one token's attention in the tape encoder layer: scaled
// scores over every token's key, the softmax, dropout of the weights and
// the weighted sum of the values, as `hi - lo` output nodes from first_node.
struct FusedTokenHead {
  std::uint64_t query = 0;   // offset of the hi - lo query nodes in ids
  std::uint64_t keys = 0;    // offset of count x (hi - lo) key nodes in ids
  std::uint64_t values = 0;  // offset of count x (hi - lo) value nodes in ids
  std::uint64_t cache = 0;   // offset of exp, kept weights (0 where dropped), then the sum and scale
  std::uint32_t count = 0, lo = 0, hi = 0;
  std::uint32_t first_node = 0;
  std::uint64_t seed = 0, position = 0;  // the dropout of weight j is at position + j * heads
  std::uint64_t position_stride = 0;
};

// The graph transformer's input embedding. A layer holds per unit k the
// time-sine weight and phase, the bias and the seven feature weights
// (10 x units ids), then the in- and out-degree tables (rows x units each);
// a cell is one (step, node) row: its time position and seven features, its
// two degree rows and its `units` output nodes from first_node.
struct FusedEmbeddingLayer {
  std::uint64_t ids = 0;
  std::uint32_t units = 0, rows = 0;
};

struct FusedEmbeddingCell {
  std::uint64_t ids = 0;  // time position, then the seven features
  std::uint32_t layer = 0, in_row = 0, out_row = 0;
  std::uint32_t first_node = 0;
};

// A gated causal layer of width H: per unit c, f = f_bias_c + the sum over
// two input rows (m) and columns q of f_weight(m, q, c) x input, and g
// likewise with the g weights, interleaved term by term; the unit's output is
// tanh(f) x sigmoid(g). The layer's ids are the f weights (2 x H x H, m, q, c
// in that nesting), the g weights likewise, the f biases and the g biases; a
// cell is one (step, node) row: its two input rows and its H outputs from
// first_node, with tanh(f) and sigmoid(g) per unit kept in the cache.
struct FusedGateLayer {
  std::uint64_t ids = 0;
  std::uint32_t width = 0;
};

struct FusedGateCell {
  std::uint64_t ids = 0;    // the near row, then the far row
  std::uint64_t cache = 0;  // tanh(f) and sigmoid(g) per unit
  std::uint32_t layer = 0;
  std::uint32_t first_node = 0;
};

// A weighted sum of `count` rows of width `width`: output k is 0 + the
// sum over e of weight e times row e's entry k, from first_node; the ids are
// the weights, then each row's entries.
struct FusedRowSum {
  std::uint64_t ids = 0;
  std::uint32_t count = 0, width = 0;
  std::uint32_t first_node = 0;
};

struct FusedDenseTables {
  std::vector<FusedDenseLayer> layers;
  std::vector<FusedDenseRow> rows;
  std::vector<FusedDenseGroup> groups;
  std::vector<std::uint32_t> row_inputs;
  // The values of the fused rows' inputs, at the rows' input offsets, and
  // their outputs; each row writes its own entries once, uncleared first.
  std::vector<double, UnclearedAllocator<double>> row_input_values;
  std::vector<double, UnclearedAllocator<double>> row_outputs;
  std::vector<FusedAttentionQuery> queries;
  std::vector<FusedTokenHead> token_heads;
  std::vector<FusedEmbeddingLayer> embedding_layers;
  std::vector<FusedEmbeddingCell> embedding_cells;
  std::vector<FusedGateLayer> gate_layers;
  std::vector<FusedGateCell> gate_cells;
  std::vector<FusedRowSum> row_sums;
  std::vector<std::uint32_t> ids;
  std::vector<double> cache;

  // Empties every table and keeps its storage.
  void clear() {
    layers.clear();
    rows.clear();
    groups.clear();
    row_inputs.clear();
    row_input_values.clear();
    row_outputs.clear();
    queries.clear();
    token_heads.clear();
    embedding_layers.clear();
    embedding_cells.clear();
    gate_layers.clear();
    gate_cells.clear();
    row_sums.clear();
    ids.clear();
    cache.clear();
  }
  // The bytes the tables hold reserved, less the layers' own copies.
  std::size_t reserved_bytes() const {
    return layers.capacity() * sizeof(FusedDenseLayer) + rows.capacity() * sizeof(FusedDenseRow) +
           groups.capacity() * sizeof(FusedDenseGroup) + row_inputs.capacity() * sizeof(std::uint32_t) +
           (row_input_values.capacity() + row_outputs.capacity() + cache.capacity()) * sizeof(double) +
           queries.capacity() * sizeof(FusedAttentionQuery) + token_heads.capacity() * sizeof(FusedTokenHead) +
           embedding_layers.capacity() * sizeof(FusedEmbeddingLayer) +
           embedding_cells.capacity() * sizeof(FusedEmbeddingCell) + gate_layers.capacity() * sizeof(FusedGateLayer) +
           gate_cells.capacity() * sizeof(FusedGateCell) + row_sums.capacity() * sizeof(FusedRowSum) +
           ids.capacity() * sizeof(std::uint32_t);
  }
};

}  // namespace venlora::geo_st
