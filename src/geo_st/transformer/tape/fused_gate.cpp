// The gated causal layers of the long-short fusion on the tape. A
// value-recording tape keeps each unit of a (step, node) cell as one node
// whose reverse step performs the additions of the plain nodes it stands for
// (the interleaved f and g multiply-add chains, the tanh, the sigmoid and
// their product), in their order; a structure-only tape gets the plain nodes.
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// Where a gate cell's ids lie: the layer's f weights, g weights, f biases and
// g biases, then the cell's near and far input rows.
struct GateCellView {
  const FusedGateCell& cell;
  std::uint64_t width;
  const std::uint32_t* f_weight;
  const std::uint32_t* g_weight;
  const std::uint32_t* f_bias;
  const std::uint32_t* g_bias;
  const std::uint32_t* rows[2];
};

GateCellView gate_cell_view(const FusedDenseTables& fused, std::uint32_t index) {
  const FusedGateCell& cell = fused.gate_cells[index];
  const FusedGateLayer& l = fused.gate_layers[cell.layer];
  const std::uint64_t H = l.width;
  const std::uint32_t* p = fused.ids.data() + l.ids;
  const std::uint32_t* in = fused.ids.data() + cell.ids;
  return {cell, H, p, p + 2 * H * H, p + 4 * H * H, p + 4 * H * H + H, {in, in + H}};
}

}  // namespace

std::uint32_t ActivationTape::gate_layer(std::span<const NodeId> params, std::uint64_t width) {
  VL_ASSERT(width > 0 && width < (std::uint64_t{1} << 16), "gate layer width out of range");
  VL_ASSERT(params.size() == 4 * width * width + 2 * width, "gate layer parameters do not match its width");
  FusedGateLayer l;
  l.ids = fused_.ids.size();
  l.width = static_cast<std::uint32_t>(width);
  fused_.ids.insert(fused_.ids.end(), params.begin(), params.end());
  VL_ASSERT(fused_.gate_layers.size() < std::numeric_limits<std::uint32_t>::max(), "too many gate layers");
  fused_.gate_layers.push_back(l);
  return static_cast<std::uint32_t>(fused_.gate_layers.size() - 1);
}

NodeList ActivationTape::gate_cell(std::uint32_t layer, std::span<const NodeId> near, std::span<const NodeId> far) {
  VL_ASSERT(layer < fused_.gate_layers.size(), "gate cell needs its layer");
  const FusedGateLayer l = fused_.gate_layers[layer];
  const std::uint64_t H = l.width;
  VL_ASSERT(near.size() == H && far.size() == H, "gate cell rows must have the layer's width");
  auto id = [&](std::uint64_t i) { return fused_.ids[l.ids + i]; };
  auto f_weight = [&](std::uint64_t m, std::uint64_t q, std::uint64_t c) { return id(m * H * H + q * H + c); };
  auto g_weight = [&](std::uint64_t m, std::uint64_t q, std::uint64_t c) {
    return id(2 * H * H + m * H * H + q * H + c);
  };
  const std::span<const NodeId> rows[2] = {near, far};
  bool fusable = fuse_;
  for (const auto& row : rows)
    for (NodeId x : row) fusable = fusable && x < nodes_.size() && nodes_[x].kind != TapeOp::Parameter;
  NodeList out;
  out.reserve(H);
  if (!fusable) {
    for (std::uint64_t c = 0; c < H; ++c) {
      NodeId f = id(4 * H * H + c), g = id(4 * H * H + H + c);
      for (std::uint64_t m = 0; m < 2; ++m)
        for (std::uint64_t q = 0; q < H; ++q) {
          f = add(f, mul(f_weight(m, q, c), rows[m][q]));
          g = add(g, mul(g_weight(m, q, c), rows[m][q]));
        }
      const NodeId tf = tanh(f);
      const NodeId sg = sigmoid(g);
      out.push_back(mul(tf, sg));
    }
    return out;
  }
  FusedGateCell cell;
  cell.layer = layer;
  cell.ids = fused_.ids.size();
  fused_.ids.insert(fused_.ids.end(), near.begin(), near.end());
  fused_.ids.insert(fused_.ids.end(), far.begin(), far.end());
  cell.cache = fused_.cache.size();
  fused_.cache.resize(cell.cache + 2 * H);
  VL_ASSERT(fused_.gate_cells.size() < std::numeric_limits<std::uint32_t>::max(), "too many gate cells");
  const auto index = static_cast<std::uint32_t>(fused_.gate_cells.size());
  cell.first_node = static_cast<std::uint32_t>(nodes_.size());
  fused_.gate_cells.push_back(cell);
  auto value = [&](NodeId n) { return nodes_[n].value; };
  double* kept = fused_.cache.data() + cell.cache;
  std::vector<double>& y = scratch_[kGateOutputs];
  if (y.size() < H) y.resize(H);
  for (std::uint64_t c = 0; c < H; ++c) {
    double f = value(id(4 * H * H + c)), g = value(id(4 * H * H + H + c));
    for (std::uint64_t m = 0; m < 2; ++m)
      for (std::uint64_t q = 0; q < H; ++q) {
        const double x = value(rows[m][q]);
        f = f + value(f_weight(m, q, c)) * x;
        g = g + value(g_weight(m, q, c)) * x;
      }
    const double tf = std::tanh(f), sg = 1.0 / (std::exp(-g) + 1.0);
    kept[2 * c] = tf;
    kept[2 * c + 1] = sg;
    y[c] = tf * sg;
  }
  push_run(TapeOp::FusedGate, index, 0, y.data(), H, out);
  return out;
}

// Per unit from last to first, the plain nodes' reverse steps: the product
// (each factor gets 0 + its share), the sigmoid, the tanh, then the terms
// from the last, each term's g add and multiply before its f add and
// multiply (every running sum and multiply gets 0 + the running adjoint;
// the first terms' adds reach the biases).
std::size_t ActivationTape::replay_fused_gate(std::uint32_t index, std::vector<double>& adjoint) const {
  const GateCellView c = gate_cell_view(fused_, index);
  const std::uint64_t H = c.width;
  const double* kept = fused_.cache.data() + c.cell.cache;
  double* a = adjoint.data();
  auto value = [&](std::uint32_t n) { return nodes_[n].value; };
  for (std::uint64_t u = H; u-- > 0;) {
    const double out = a[c.cell.first_node + u];
    const double tf = kept[2 * u], sg = kept[2 * u + 1];
    const double g_tf = 0.0 + sg * out, g_sg = 0.0 + tf * out;
    double gg = 0.0 + g_sg * sg * (1.0 - sg);
    double gf = 0.0 + g_tf * (1.0 - tf * tf);
    for (std::uint64_t k = 2 * H; k-- > 0;) {
      const std::uint64_t m = k / H, q = k % H;
      const std::uint32_t x = c.rows[m][q];
      const std::uint32_t wg = c.g_weight[m * H * H + q * H + u], wf = c.f_weight[m * H * H + q * H + u];
      const double gmg = 0.0 + gg;
      if (k > 0) gg = 0.0 + gg;
      else a[c.g_bias[u]] += gg;
      a[wg] += value(x) * gmg;
      a[x] += value(wg) * gmg;
      const double gmf = 0.0 + gf;
      if (k > 0) gf = 0.0 + gf;
      else a[c.f_bias[u]] += gf;
      a[wf] += value(x) * gmf;
      a[x] += value(wf) * gmf;
    }
  }
  return c.cell.first_node;
}

void ActivationTape::export_fused_gate(GraphWriter& w, std::uint32_t index) const {
  const GateCellView c = gate_cell_view(fused_, index);
  const std::uint64_t H = c.width;
  auto value = [&](std::uint32_t n) { return nodes_[n].value; };
  for (std::uint64_t u = 0; u < H; ++u) {
    std::uint32_t f = w.index[c.f_bias[u]], g = w.index[c.g_bias[u]];
    double fv = value(c.f_bias[u]), gv = value(c.g_bias[u]);
    for (std::uint64_t k = 0; k < 2 * H; ++k) {
      const std::uint64_t m = k / H, q = k % H;
      const std::uint32_t x = c.rows[m][q];
      const std::uint32_t wf = c.f_weight[m * H * H + q * H + u], wg = c.g_weight[m * H * H + q * H + u];
      const double tf_term = value(wf) * value(x);
      const std::uint32_t mf = w.emit(TapeOp::Mul, w.index[wf], w.index[x], tf_term);
      fv = fv + tf_term;
      f = w.emit(TapeOp::Add, f, mf, fv);
      const double tg_term = value(wg) * value(x);
      const std::uint32_t mg = w.emit(TapeOp::Mul, w.index[wg], w.index[x], tg_term);
      gv = gv + tg_term;
      g = w.emit(TapeOp::Add, g, mg, gv);
    }
    const double tf = std::tanh(fv), sg = 1.0 / (std::exp(-gv) + 1.0);
    const std::uint32_t t = w.emit(TapeOp::Tanh, f, 0, tf);
    const std::uint32_t s = w.emit(TapeOp::Sigmoid, g, 0, sg);
    w.index[c.cell.first_node + u] = w.emit(TapeOp::Mul, t, s, tf * sg);
  }
}

}  // namespace venlora::geo_st
