// The graph transformer's input embedding on the tape. A value-recording
// tape keeps each unit of a (step, node) cell as one node whose reverse
// step performs the additions of the twenty plain nodes it stands for, in
// their order; a structure-only tape gets the plain nodes.
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// Seven feature terms per unit; the third is the unit's own time sine, the
// others the cell's six given features in order.
constexpr std::size_t kEmbeddingFeatures = 7;
constexpr std::size_t kEmbeddingSineFeature = 2;

// Valid for every f but the sine's own: 0 and 1 map to themselves and 3 to 6 map to 2 to 5,
// closing the gap the sine leaves. Calling it with 2 would yield 1, a wrong feature, so callers
// test for the sine first.
std::size_t given_feature(std::size_t f) { return f < kEmbeddingSineFeature ? f : f - 1; }

// Where a cell's ids lie: each unit's ten parameters from `unit_ids` on, then
// the unit's input and output rows, the cell's time position and features.
struct EmbeddingCellView {
  const FusedEmbeddingCell& cell;
  std::uint64_t units;
  const std::uint32_t* unit_ids;
  const std::uint32_t* in;
  const std::uint32_t* out;
  std::uint32_t time;
  const std::uint32_t* features;
};

// The returned pointers and the cell reference look straight into the fused tables, so a view must
// not outlive any growth of `ids` or `embedding_cells`. Replay and export only read those tables
// while they hold one.
EmbeddingCellView embedding_cell_view(const FusedDenseTables& fused, std::uint32_t index) {
  const FusedEmbeddingCell& cell = fused.embedding_cells[index];
  const FusedEmbeddingLayer& l = fused.embedding_layers[cell.layer];
  const std::uint64_t H = l.units;
  const std::uint32_t* p = fused.ids.data() + l.ids;
  // After the ten ids per unit come `rows` input rows of H ids, then as many output rows. With H =
  // 4, rows = 3, in_row = 1 and out_row = 2, the input row starts at 40 + 4 = 44 and the output
  // row at 40 + 5 * 4 = 60, the last of the layer's 64 ids.
  return {cell, H, p, p + 10 * H + cell.in_row * H, p + 10 * H + (l.rows + cell.out_row) * H,
          fused.ids[cell.ids], fused.ids.data() + cell.ids + 1};
}

}  // namespace

// Stores the layer's parameter ids once, so that each later cell needs only the returned index,
// two row numbers and its own seven ids.
std::uint32_t ActivationTape::embedding_layer(std::span<const NodeId> params, std::uint64_t units,
                                              std::uint64_t rows) {
  // These bounds make the narrowing casts below lossless. They also keep units * (10 + 2 * rows)
  // far under 64 bits, so the size check on the next line cannot pass through wraparound.
  VL_ASSERT(units < (std::uint64_t{1} << 20) && rows < (std::uint64_t{1} << 32), "embedding layer too large");
  VL_ASSERT(params.size() == units * (10 + 2 * rows), "embedding layer parameters do not match its shape");
  FusedEmbeddingLayer l;
  l.ids = fused_.ids.size();
  l.units = static_cast<std::uint32_t>(units);
  l.rows = static_cast<std::uint32_t>(rows);
  fused_.ids.insert(fused_.ids.end(), params.begin(), params.end());
  fused_.embedding_layers.push_back(l);
  return static_cast<std::uint32_t>(fused_.embedding_layers.size() - 1);
}

NodeList ActivationTape::embed_cell(std::uint32_t layer, NodeId time, std::span<const NodeId> features,
                                    std::uint64_t in_row, std::uint64_t out_row) {
  VL_ASSERT(layer < fused_.embedding_layers.size() && features.size() == kEmbeddingFeatures - 1,
            "embedding cell needs its layer and six features");
  const FusedEmbeddingLayer l = fused_.embedding_layers[layer];
  VL_ASSERT(in_row < l.rows && out_row < l.rows, "embedding degree row beyond its table");
  const std::uint64_t H = l.units;
  // Looks the id up through the table on every call instead of keeping a pointer, because the
  // fused path appends to `fused_.ids` further down and may move its storage.
  auto id = [&](std::uint64_t i) { return fused_.ids[l.ids + i]; };
  auto in_id = [&](std::uint64_t k) { return id(10 * H + in_row * H + k); };
  auto out_id = [&](std::uint64_t k) { return id(10 * H + l.rows * H + out_row * H + k); };
  // One operand that is a parameter, or whose id lies beyond the tape, sends the whole cell to the
  // plain path. The range test comes first so that `nodes_` is not read out of bounds.
  bool fusable = fuse_ && time < nodes_.size() && nodes_[time].kind != TapeOp::Parameter;
  for (NodeId f : features) fusable = fusable && f < nodes_.size() && nodes_[f].kind != TapeOp::Parameter;
  NodeList row;
  row.reserve(H);
  if (!fusable) {
    for (std::uint64_t k = 0; k < H; ++k) {
      // Three nodes for the sine, two for each of the seven terms, two degree adds and the tanh
      // make the twenty. The sine is pushed before any feature term, and both the replay and the
      // export depend on that order.
      const NodeId s = sin(add(mul(id(10 * k), time), id(10 * k + 1)));
      NodeId acc = id(10 * k + 2);
      for (std::size_t f = 0; f < kEmbeddingFeatures; ++f)
        acc = add(acc, mul(id(10 * k + 3 + f), f == kEmbeddingSineFeature ? s : features[given_feature(f)]));
      acc = add(acc, in_id(k));
      acc = add(acc, out_id(k));
      row.push_back(tanh(acc));
    }
    return row;
  }
  FusedEmbeddingCell cell;
  cell.layer = layer;
  cell.in_row = static_cast<std::uint32_t>(in_row);
  cell.out_row = static_cast<std::uint32_t>(out_row);
  // The time id goes first and the six features directly after it, which is how
  // `embedding_cell_view` reads them back.
  cell.ids = fused_.ids.size();
  fused_.ids.push_back(time);
  fused_.ids.insert(fused_.ids.end(), features.begin(), features.end());
  VL_ASSERT(fused_.embedding_cells.size() < std::numeric_limits<std::uint32_t>::max(), "too many embedding cells");
  const auto index = static_cast<std::uint32_t>(fused_.embedding_cells.size());
  // Has to be taken before the outputs are pushed: replay and export find unit k at node
  // first_node + k.
  cell.first_node = static_cast<std::uint32_t>(nodes_.size());
  fused_.embedding_cells.push_back(cell);
  auto value = [&](NodeId n) { return nodes_[n].value; };
  std::vector<double>& y = scratch_[kEmbeddingOutputs];
  // The scratch buffer is only ever grown here, so entries past H may be left from a wider layer;
  // H is passed along with the pointer for that reason.
  if (y.size() < H) y.resize(H);
  for (std::uint64_t k = 0; k < H; ++k) {
    // The arithmetic follows the plain path operation by operation, from the bias upwards.
    // Floating-point addition is not associative, so regrouping the sum could change the last bits
    // of the result.
    const double s = std::sin(value(id(10 * k)) * value(time) + value(id(10 * k + 1)));
    double acc = value(id(10 * k + 2));
    for (std::size_t f = 0; f < kEmbeddingFeatures; ++f)
      acc = acc + value(id(10 * k + 3 + f)) * (f == kEmbeddingSineFeature ? s : value(features[given_feature(f)]));
    acc = acc + value(in_id(k));
    acc = acc + value(out_id(k));
    y[k] = std::tanh(acc);
  }
  push_run(TapeOp::FusedEmbedding, index, 0, y.data(), H, row);
  return row;
}

// Per unit from last to first, the plain nodes' reverse steps: the tanh,
// the two degree adds, the feature terms from the last (each multiply gets
// 0 + the running adjoint; the sine feature's adjoint goes on through the
// sine, the phase add and the time multiply), the bias.
std::size_t ActivationTape::replay_fused_embedding(std::uint32_t index, std::vector<double>& adjoint) const {
  const EmbeddingCellView c = embedding_cell_view(fused_, index);
  const FusedEmbeddingCell& cell = c.cell;
  const std::uint64_t H = c.units;
  const std::uint32_t *p = c.unit_ids, *in = c.in, *out = c.out, *features = c.features;
  const std::uint32_t time = c.time;
  double* a = adjoint.data();
  auto value = [&](std::uint32_t n) { return nodes_[n].value; };
  for (std::uint64_t k = H; k-- > 0;) {
    const std::uint32_t* u = p + 10 * k;
    const double v = nodes_[cell.first_node + k].value;
    // The tanh derivative comes from the stored output alone: an output of 0.5 gives 1 - 0.25 =
    // 0.75. The leading 0.0 + stands for the first addition into a zeroed adjoint slot and turns
    // -0.0 into +0.0, so it is not redundant here or below.
    const double g_sum = 0.0 + a[cell.first_node + k] * (1.0 - v * v);
    a[out[k]] += g_sum;
    const double g_in = 0.0 + g_sum;
    a[in[k]] += g_in;
    double g = 0.0 + g_in;
    // Only the tanh output is kept on the tape, so the phase is computed again from the same
    // operands as in the forward pass.
    const double phase = value(u[0]) * value(time) + value(u[1]);
    double g_sine = 0.0;
    for (std::size_t f = kEmbeddingFeatures; f-- > 0;) {
      const double gm = 0.0 + g;
      const bool sine = f == kEmbeddingSineFeature;
      const double feature = sine ? std::sin(phase) : value(features[given_feature(f)]);
      a[u[3 + f]] += feature * gm;
      // The sine's share is held back until the loop has finished, because the plain sine nodes
      // lie before all the feature terms and a backward sweep reaches them last.
      if (sine) g_sine = 0.0 + value(u[3 + f]) * gm;
      else a[features[given_feature(f)]] += value(u[3 + f]) * gm;
      // The first term's add has the bias itself as its left operand, so at f = 0 the running
      // adjoint goes straight to the bias instead of to another partial sum.
      if (f > 0) g = 0.0 + g;
      else a[u[2]] += g;
    }
    const double g_phase = 0.0 + g_sine * std::cos(phase);
    a[u[1]] += g_phase;
    const double g_time = 0.0 + g_phase;
    a[u[0]] += value(time) * g_time;
    a[time] += value(u[0]) * g_time;
  }
  return cell.first_node;
}

// Emits the twenty plain nodes of each unit. Every operand's entry in `w.index` must already be
// filled, so the cell's inputs and parameters have to be exported before it.
void ActivationTape::export_fused_embedding(GraphWriter& w, std::uint32_t index) const {
  const EmbeddingCellView c = embedding_cell_view(fused_, index);
  const FusedEmbeddingCell& cell = c.cell;
  const std::uint64_t H = c.units;
  const std::uint32_t *p = c.unit_ids, *in = c.in, *out = c.out, *features = c.features;
  const std::uint32_t time = c.time;
  auto value = [&](std::uint32_t n) { return nodes_[n].value; };
  for (std::uint64_t k = 0; k < H; ++k) {
    const std::uint32_t* u = p + 10 * k;
    const double product = value(u[0]) * value(time);
    const std::uint32_t m = w.emit(TapeOp::Mul, w.index[u[0]], w.index[time], product);
    const double phase = product + value(u[1]);
    const std::uint32_t shifted = w.emit(TapeOp::Add, m, w.index[u[1]], phase);
    const double s = std::sin(phase);
    const std::uint32_t sine = w.emit(TapeOp::Sin, shifted, 0, s);
    std::uint32_t acc = w.index[u[2]];
    double acc_value = value(u[2]);
    for (std::size_t f = 0; f < kEmbeddingFeatures; ++f) {
      const bool is_sine = f == kEmbeddingSineFeature;
      // The 0 is a placeholder for the sine term; both later uses test `is_sine` and do not read
      // it.
      const std::uint32_t feature = is_sine ? 0 : features[given_feature(f)];
      const double term = value(u[3 + f]) * (is_sine ? s : value(feature));
      const std::uint32_t t = w.emit(TapeOp::Mul, w.index[u[3 + f]], is_sine ? sine : w.index[feature], term);
      acc_value = acc_value + term;
      acc = w.emit(TapeOp::Add, acc, t, acc_value);
    }
    acc_value = acc_value + value(in[k]);
    acc = w.emit(TapeOp::Add, acc, w.index[in[k]], acc_value);
    acc_value = acc_value + value(out[k]);
    acc = w.emit(TapeOp::Add, acc, w.index[out[k]], acc_value);
    // Only the tanh stands for a tape node, so it alone is entered in the index map; the nineteen
    // nodes before it are reachable just through their operands.
    w.index[cell.first_node + k] = w.emit(TapeOp::Tanh, acc, 0, std::tanh(acc_value));
  }
}

}  // namespace venlora::geo_st
