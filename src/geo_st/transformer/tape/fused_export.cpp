// The plain nodes behind fused ones, for the export: the same kinds,
// operands and values, in the order a plain recording pushes them.
#include <cmath>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

// Appends one entry to each of the five parallel arrays and returns its position, which callers
// use as an operand of later nodes. For constants and one-operand kinds the callers here pass 0 in
// the unused places.
std::uint32_t ActivationTape::GraphWriter::emit(TapeOp kind, std::uint32_t left, std::uint32_t right, double value,
                                                std::uint32_t slot) {
  // Checked before the append, so the returned index always fits in 32 bits.
  VL_ASSERT(out.values.size() < std::numeric_limits<std::uint32_t>::max(), "exported graph exceeds u32 node indices");
  // Narrowing happens only on storage. Callers carry their running sums in double, so the rounding
  // to float does not build up along a chain.
  out.values.push_back(static_cast<float>(value));
  out.opcodes.push_back(static_cast<std::uint8_t>(kind));
  out.left.push_back(left);
  out.right.push_back(right);
  out.parameter_slots.push_back(slot);
  return static_cast<std::uint32_t>(out.values.size() - 1);
}

// Needs n >= 1, since the first score seeds the maximum. It emits 5n + 3 nodes, 18 for three
// scores, and fills the exponential and weight arrays, which the caller must size to n.
void ActivationTape::GraphWriter::emit_softmax(std::size_t n, const std::uint32_t* score, const double* score_value,
                                               std::uint32_t* ex, double* ex_value, std::uint32_t* weight,
                                               double* weight_value) {
  GraphWriter& w = *this;
  std::uint32_t top = score[0];
  double top_value = score_value[0];
  for (std::size_t j = 1; j < n; ++j) {
    top_value = tape_larger(top_value, score_value[j]);
    top = w.emit(TapeOp::Max, top, score[j], top_value);
  }
  const std::uint32_t minus = w.emit(TapeOp::Constant, 0, 0, -1.0);
  // The maximum is detached before it is used as a shift, so no gradient flows back through it.
  // Scores 2 and 5 are shifted by -5 to -3 and 0, which keeps the largest exponential at 1
  // whatever the size of the scores.
  const std::uint32_t detached = w.emit(TapeOp::Detach, top, 0, top_value);
  const double shift_value = -1.0 * top_value;
  const std::uint32_t shift = w.emit(TapeOp::Mul, minus, detached, shift_value);
  for (std::size_t j = 0; j < n; ++j) {
    const double shifted = score_value[j] + shift_value;
    const std::uint32_t s = w.emit(TapeOp::Add, score[j], shift, shifted);
    ex_value[j] = std::exp(shifted);
    ex[j] = w.emit(TapeOp::Exp, s, 0, ex_value[j]);
  }
  std::uint32_t sum = w.emit(TapeOp::Constant, 0, 0, 0.0);
  double sum_value = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    sum_value = sum_value + ex_value[j];
    sum = w.emit(TapeOp::Add, sum, ex[j], sum_value);
  }
  for (std::size_t j = 0; j < n; ++j) {
    // The floor enters the computed value only; the emitted division takes the sum node itself as
    // its right operand.
    weight_value[j] = ex_value[j] / tape_floored(sum_value);
    weight[j] = w.emit(TapeOp::Div, ex[j], sum, weight_value[j]);
  }
}

// Output j of a row: from its bias node, a multiply and an add per input.
std::uint32_t ActivationTape::export_dense_chain(GraphWriter& w, const FusedDenseRow& row, std::uint64_t j) const {
  const FusedDenseLayer& l = fused_.layers[row.layer];
  // Weights lie input by input with the biases behind them. With three inputs and four outputs,
  // output 1 has its bias at offset 13 and its weight for input 2 at offset 9. If `used` is 0,
  // nothing is emitted and the bias's own index is returned.
  std::uint32_t acc = w.index[l.first_weight + l.n_in * l.n_out + j];
  double value = l.biases[j];
  for (std::uint32_t k = 0; k < row.used; ++k) {
    const std::uint32_t x = fused_.row_inputs[row.inputs + k];
    const double product = l.weights[k * l.n_out + j] * nodes_[x].value;
    const std::uint32_t m = w.emit(TapeOp::Mul, w.index[l.first_weight + k * l.n_out + j], w.index[x], product);
    value = value + product;
    acc = w.emit(TapeOp::Add, acc, m, value);
  }
  return acc;
}

void ActivationTape::export_fused_dense(GraphWriter& w, const TapeNode& node) const {
  // `first` leads through the group to the shared row, and `second` picks the output within it.
  export_dense_chain(w, fused_.rows[fused_.groups[node.first].row], node.second);
}

void ActivationTape::export_fused_attention(GraphWriter& w, std::uint32_t index) const {
  const FusedAttentionQuery& rec = fused_.queries[index];
  const std::size_t n = rec.count;
  const std::uint64_t width = rec.width, heads = rec.heads;
  const std::uint32_t* ids = fused_.ids.data();
  const double* outputs = fused_.row_outputs.data();
  // Exported copies and their values, [key or value][j][unit].
  std::vector<std::uint32_t> copy(2 * n * width);
  auto copy_row = [&](std::size_t which, std::size_t j) {
    const std::uint32_t row = ids[(which == 0 ? rec.keys : rec.values) + j];
    for (std::uint64_t o = 0; o < width; ++o) copy[(which * n + j) * width + o] = export_dense_chain(w, fused_.rows[row], o);
  };
  // The two orders differ only in where the copies land in the exported graph; the slots of `copy`
  // are the same either way.
  if (rec.interleaved) {
    for (std::size_t j = 0; j < n; ++j) {
      copy_row(0, j);
      copy_row(1, j);
    }
  } else {
    for (std::size_t j = 0; j < n; ++j) copy_row(0, j);
    for (std::size_t j = 0; j < n; ++j) copy_row(1, j);
  }
  // Key and value numbers come from the stored row outputs, so the chains emitted above are not
  // evaluated a second time.
  auto key_value = [&](std::size_t j, std::uint64_t u) { return outputs[fused_.rows[ids[rec.keys + j]].outputs + u]; };
  auto value_value = [&](std::size_t j, std::uint64_t c) {
    return outputs[fused_.rows[ids[rec.values + j]].outputs + c];
  };
  std::vector<std::uint32_t> score(n), ex(n), weight(n);
  std::vector<double> score_value(n), ex_value(n), weight_value(n);
  for (std::uint64_t g = 0; g < heads; ++g) {
    // Integer division spreads an uneven width without gaps or overlap: width 10 over 4 heads
    // gives 0-2, 2-5, 5-7 and 7-10, upper ends excluded.
    const std::uint64_t lo = g * width / heads, hi = (g + 1) * width / heads;
    for (std::size_t j = 0; j < n; ++j) {
      std::uint32_t s = w.emit(TapeOp::Constant, 0, 0, 0.0);
      double sv = 0.0;
      for (std::uint64_t u = lo; u < hi; ++u) {
        const std::uint32_t q = ids[rec.query + u];
        const double product = nodes_[q].value * key_value(j, u);
        const std::uint32_t m = w.emit(TapeOp::Mul, w.index[q], copy[j * width + u], product);
        sv = sv + product;
        s = w.emit(TapeOp::Add, s, m, sv);
      }
      // The bias joins after the whole dot product, as the last add of the score.
      if (rec.biased) {
        const std::uint32_t b = ids[rec.biases + j];
        sv = sv + nodes_[b].value;
        s = w.emit(TapeOp::Add, s, w.index[b], sv);
      }
      score[j] = s;
      score_value[j] = sv;
    }
    w.emit_softmax(n, score.data(), score_value.data(), ex.data(), ex_value.data(), weight.data(), weight_value.data());
    for (std::uint64_t c = lo; c < hi; ++c) {
      std::uint32_t acc = w.emit(TapeOp::Constant, 0, 0, 0.0);
      double acc_value = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double product = weight_value[j] * value_value(j, c);
        const std::uint32_t m = w.emit(TapeOp::Mul, weight[j], copy[(n + j) * width + c], product);
        acc_value = acc_value + product;
        acc = w.emit(TapeOp::Add, acc, m, acc_value);
      }
      // Heads cover disjoint unit ranges, so each output's index entry is written once.
      w.index[rec.first_node + c] = acc;
    }
  }
}

}  // namespace venlora::geo_st
