// Weighted sums of rows on the tape (the graph convolutions' support
// products). A value-recording tape keeps each output as one node whose
// reverse step performs the additions of its plain chain (a zero constant,
// then a multiply and an add per row), in their order; a structure-only tape
// gets the plain nodes.
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

NodeList ActivationTape::row_sum(std::span<const NodeId> weights, std::span<const NodeList* const> rows,
                                 std::uint64_t width) {
  VL_ASSERT(weights.size() == rows.size(), "row sum needs one weight per row");
  for (const NodeList* row : rows) VL_ASSERT(row->size() >= width, "row sum row shorter than its width");
  const std::size_t count = rows.size();
  auto plain = [&](NodeId x) { return x < nodes_.size() && nodes_[x].kind != TapeOp::Parameter; };
  bool fusable = fuse_ && count > 0 && width > 0 && count < (std::uint64_t{1} << 31) && width < (std::uint64_t{1} << 31);
  for (std::size_t e = 0; e < count && fusable; ++e) {
    fusable = plain(weights[e]);
    for (std::uint64_t k = 0; k < width && fusable; ++k) fusable = plain((*rows[e])[k]);
  }
  NodeList out;
  out.reserve(width);
  if (!fusable) {
    for (std::uint64_t k = 0; k < width; ++k) {
      NodeId acc = constant(0.0);
      for (std::size_t e = 0; e < count; ++e) acc = add(acc, mul(weights[e], (*rows[e])[k]));
      out.push_back(acc);
    }
    return out;
  }
  FusedRowSum sum;
  sum.ids = fused_.ids.size();
  sum.count = static_cast<std::uint32_t>(count);
  sum.width = static_cast<std::uint32_t>(width);
  fused_.ids.insert(fused_.ids.end(), weights.begin(), weights.end());
  for (const NodeList* row : rows) fused_.ids.insert(fused_.ids.end(), row->begin(), row->begin() + width);
  VL_ASSERT(fused_.row_sums.size() < std::numeric_limits<std::uint32_t>::max(), "too many row sums");
  const auto index = static_cast<std::uint32_t>(fused_.row_sums.size());
  sum.first_node = static_cast<std::uint32_t>(nodes_.size());
  fused_.row_sums.push_back(sum);
  std::vector<double>& y = scratch_[kRowSumOutputs];
  if (y.size() < width) y.resize(width);
  for (std::uint64_t k = 0; k < width; ++k) {
    double acc = 0.0;
    for (std::size_t e = 0; e < count; ++e) acc = acc + nodes_[weights[e]].value * nodes_[(*rows[e])[k]].value;
    y[k] = acc;
  }
  push_run(TapeOp::FusedRowSum, index, 0, y.data(), width, out);
  return out;
}

// Per output from last to first, the chain's reverse steps from its last
// row: the add hands 0 + its adjoint to the running sum and to the multiply,
// which adds to its weight's and its entry's adjoints; the zero constant's
// share goes nowhere.
std::size_t ActivationTape::replay_fused_row_sum(std::uint32_t index, std::vector<double>& adjoint) const {
  const FusedRowSum& sum = fused_.row_sums[index];
  const std::uint64_t count = sum.count, width = sum.width;
  const std::uint32_t* weights = fused_.ids.data() + sum.ids;
  const std::uint32_t* entries = weights + count;
  double* a = adjoint.data();
  for (std::uint64_t k = width; k-- > 0;) {
    double g = a[sum.first_node + k];
    for (std::uint64_t e = count; e-- > 0;) {
      const std::uint32_t w = weights[e], x = entries[e * width + k];
      const double gm = 0.0 + g;
      if (e > 0) g = 0.0 + g;
      a[w] += nodes_[x].value * gm;
      a[x] += nodes_[w].value * gm;
    }
  }
  return sum.first_node;
}

void ActivationTape::export_fused_row_sum(GraphWriter& w, std::uint32_t index) const {
  const FusedRowSum& sum = fused_.row_sums[index];
  const std::uint64_t count = sum.count, width = sum.width;
  const std::uint32_t* weights = fused_.ids.data() + sum.ids;
  const std::uint32_t* entries = weights + count;
  for (std::uint64_t k = 0; k < width; ++k) {
    std::uint32_t acc = w.emit(TapeOp::Constant, 0, 0, 0.0);
    double acc_value = 0.0;
    for (std::uint64_t e = 0; e < count; ++e) {
      const std::uint32_t weight = weights[e], x = entries[e * width + k];
      const double term = nodes_[weight].value * nodes_[x].value;
      const std::uint32_t m = w.emit(TapeOp::Mul, w.index[weight], w.index[x], term);
      acc_value = acc_value + term;
      acc = w.emit(TapeOp::Add, acc, m, acc_value);
    }
    w.index[sum.first_node + k] = acc;
  }
}

}  // namespace venlora::geo_st
