// Dense layers on the tape. A structure-only tape, and any layer whose
// parameter nodes or inputs do not allow the replay below, gets the plain
// chain: per output the bias node, then a multiply and an add per input. A
// value-recording tape gets one FusedDense node per output whose reverse
// step performs exactly the additions the chain's nodes would, slot by
// slot in the same order, so the gradients are bit for bit the chain's.
#include <algorithm>
#include <cstring>
#include <limits>

#include "geo_st/transformer/tape/tape.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

// Whether the nodes are pairwise distinct and outside [lo, hi).
bool fused_inputs_are_distinct_and_outside(std::span<const NodeId> inputs, std::uint64_t lo, std::uint64_t hi) {
  for (NodeId x : inputs)
    if (x >= lo && x < hi) return false;
  NodeList sorted(inputs.begin(), inputs.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// The two sweeps of a dense chain's replay, each element with its own
// multiply and add in a fixed order, so the four-wide path (no fused
// multiply-add: contraction is off) gives the same bits as the plain one.
// rows x n matrix m (row stride `stride`): m[r][i] += x[r] * g[i].
void rank_one_add_plain(double* m, std::size_t stride, const double* x, std::size_t rows, const double* g,
                        std::size_t n) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < n; ++i) m[r * stride + i] += x[r] * g[i];
}

// acc[i] += g[j] * w[j][i] for j from cols - 1 down to 0, per element i.
void descending_columns_add_plain(double* acc, std::size_t n, const double* w, std::size_t stride, const double* g,
                                  std::size_t cols) {
  for (std::size_t i = 0; i < n; ++i) {
    double a = acc[i];
    for (std::size_t j = cols; j-- > 0;) a += g[j] * w[j * stride + i];
    acc[i] = a;
  }
}

// out[j] = bias[j] + w[0][j] x[0] + w[1][j] x[1] + ..., each sum in input
// order, for j in [j0, j1); w has row stride n_out.
void dense_row_sums_plain(double* out, const double* bias, const double* w, std::size_t n_out, const double* x,
                          std::size_t used, std::size_t j0, std::size_t j1) {
  for (std::size_t j = j0; j < j1; ++j) {
    double acc = bias[j];
    for (std::size_t k = 0; k < used; ++k) acc = acc + w[k * n_out + j] * x[k];
    out[j] = acc;
  }
}

// m[r][i] += x[j][r] * g[j][i] for j = 0 .. count - 1 in turn, per element.
void rank_one_batch_plain(double* m, std::size_t stride, const double* const* x, const double* const* g,
                          std::size_t count, std::size_t rows, std::size_t n) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < n; ++i) {
      double a = m[r * stride + i];
      for (std::size_t j = 0; j < count; ++j) a = a + x[j][r] * g[j][i];
      m[r * stride + i] = a;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
typedef double DenseLanes __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline DenseLanes load_lanes(const double* p) {
  DenseLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((target("avx2"))) void rank_one_add_wide(double* m, std::size_t stride, const double* x,
                                                       std::size_t rows, const double* g, std::size_t n) {
  // Every element gets its one addition; sixteen or four columns of g stay
  // in registers over all rows.
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const DenseLanes g0 = load_lanes(g + i), g1 = load_lanes(g + i + 4), g2 = load_lanes(g + i + 8),
                     g3 = load_lanes(g + i + 12);
    for (std::size_t r = 0; r < rows; ++r) {
      double* row = m + r * stride + i;
      const double xr = x[r];
      const DenseLanes a0 = load_lanes(row) + xr * g0, a1 = load_lanes(row + 4) + xr * g1,
                       a2 = load_lanes(row + 8) + xr * g2, a3 = load_lanes(row + 12) + xr * g3;
      std::memcpy(row, &a0, sizeof a0);
      std::memcpy(row + 4, &a1, sizeof a1);
      std::memcpy(row + 8, &a2, sizeof a2);
      std::memcpy(row + 12, &a3, sizeof a3);
    }
  }
  for (; i + 4 <= n; i += 4) {
    const DenseLanes gi = load_lanes(g + i);
    for (std::size_t r = 0; r < rows; ++r) {
      double* row = m + r * stride + i;
      const DenseLanes a = load_lanes(row) + x[r] * gi;
      std::memcpy(row, &a, sizeof a);
    }
  }
  if (i < n) rank_one_add_plain(m + i, stride, x, rows, g + i, n - i);
}

__attribute__((target("avx2"))) void descending_columns_add_wide(double* acc, std::size_t n, const double* w,
                                                                 std::size_t stride, const double* g,
                                                                 std::size_t cols) {
  std::size_t i = 0;
  // Sixteen elements' chains side by side, then eight, then four.
  for (; i + 16 <= n; i += 16) {
    DenseLanes a0 = load_lanes(acc + i), a1 = load_lanes(acc + i + 4), a2 = load_lanes(acc + i + 8),
               a3 = load_lanes(acc + i + 12);
    for (std::size_t j = cols; j-- > 0;) {
      const double* row = w + j * stride + i;
      const double gj = g[j];
      a0 = a0 + gj * load_lanes(row);
      a1 = a1 + gj * load_lanes(row + 4);
      a2 = a2 + gj * load_lanes(row + 8);
      a3 = a3 + gj * load_lanes(row + 12);
    }
    std::memcpy(acc + i, &a0, sizeof a0);
    std::memcpy(acc + i + 4, &a1, sizeof a1);
    std::memcpy(acc + i + 8, &a2, sizeof a2);
    std::memcpy(acc + i + 12, &a3, sizeof a3);
  }
  for (; i + 8 <= n; i += 8) {
    DenseLanes a0 = load_lanes(acc + i), a1 = load_lanes(acc + i + 4);
    for (std::size_t j = cols; j-- > 0;) {
      a0 = a0 + g[j] * load_lanes(w + j * stride + i);
      a1 = a1 + g[j] * load_lanes(w + j * stride + i + 4);
    }
    std::memcpy(acc + i, &a0, sizeof a0);
    std::memcpy(acc + i + 4, &a1, sizeof a1);
  }
  for (; i + 4 <= n; i += 4) {
    DenseLanes a = load_lanes(acc + i);
    for (std::size_t j = cols; j-- > 0;) a = a + g[j] * load_lanes(w + j * stride + i);
    std::memcpy(acc + i, &a, sizeof a);
  }
  if (i < n) descending_columns_add_plain(acc + i, n - i, w + i, stride, g, cols);
}

// Sixteen, eight, then four outputs at a time, one lane each: the same multiply
// and add per output in the same order as the plain loop.
__attribute__((target("avx2"))) void dense_row_sums_wide(double* out, const double* bias, const double* w,
                                                         std::size_t n_out, const double* x, std::size_t used,
                                                         std::size_t j0, std::size_t j1) {
  std::size_t j = j0;
  for (; j + 16 <= j1; j += 16) {
    DenseLanes a0 = load_lanes(bias + j), a1 = load_lanes(bias + j + 4), a2 = load_lanes(bias + j + 8),
               a3 = load_lanes(bias + j + 12);
    for (std::size_t k = 0; k < used; ++k) {
      const double* row = w + k * n_out + j;
      const double xk = x[k];
      a0 = a0 + load_lanes(row) * xk;
      a1 = a1 + load_lanes(row + 4) * xk;
      a2 = a2 + load_lanes(row + 8) * xk;
      a3 = a3 + load_lanes(row + 12) * xk;
    }
    std::memcpy(out + j, &a0, sizeof a0);
    std::memcpy(out + j + 4, &a1, sizeof a1);
    std::memcpy(out + j + 8, &a2, sizeof a2);
    std::memcpy(out + j + 12, &a3, sizeof a3);
  }
  for (; j + 8 <= j1; j += 8) {
    DenseLanes a0 = load_lanes(bias + j), a1 = load_lanes(bias + j + 4);
    for (std::size_t k = 0; k < used; ++k) {
      const double* row = w + k * n_out + j;
      a0 = a0 + load_lanes(row) * x[k];
      a1 = a1 + load_lanes(row + 4) * x[k];
    }
    std::memcpy(out + j, &a0, sizeof a0);
    std::memcpy(out + j + 4, &a1, sizeof a1);
  }
  for (; j + 4 <= j1; j += 4) {
    DenseLanes a = load_lanes(bias + j);
    for (std::size_t k = 0; k < used; ++k) a = a + load_lanes(w + k * n_out + j) * x[k];
    std::memcpy(out + j, &a, sizeof a);
  }
  if (j < j1) dense_row_sums_plain(out, bias, w, n_out, x, used, j, j1);
}

// Two rows by sixteen columns held in registers over all the copies.
__attribute__((target("avx2"))) void rank_one_batch_wide(double* m, std::size_t stride, const double* const* x,
                                                         const double* const* g, std::size_t count,
                                                         std::size_t rows, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    std::size_t r = 0;
    for (; r + 2 <= rows; r += 2) {
      double* p = m + r * stride + i;
      double* q = p + stride;
      DenseLanes a0 = load_lanes(p), a1 = load_lanes(p + 4), a2 = load_lanes(p + 8), a3 = load_lanes(p + 12);
      DenseLanes b0 = load_lanes(q), b1 = load_lanes(q + 4), b2 = load_lanes(q + 8), b3 = load_lanes(q + 12);
      for (std::size_t j = 0; j < count; ++j) {
        const double* gj = g[j] + i;
        const DenseLanes g0 = load_lanes(gj), g1 = load_lanes(gj + 4), g2 = load_lanes(gj + 8),
                         g3 = load_lanes(gj + 12);
        const double xa = x[j][r], xb = x[j][r + 1];
        a0 = a0 + xa * g0, a1 = a1 + xa * g1, a2 = a2 + xa * g2, a3 = a3 + xa * g3;
        b0 = b0 + xb * g0, b1 = b1 + xb * g1, b2 = b2 + xb * g2, b3 = b3 + xb * g3;
      }
      std::memcpy(p, &a0, sizeof a0);
      std::memcpy(p + 4, &a1, sizeof a1);
      std::memcpy(p + 8, &a2, sizeof a2);
      std::memcpy(p + 12, &a3, sizeof a3);
      std::memcpy(q, &b0, sizeof b0);
      std::memcpy(q + 4, &b1, sizeof b1);
      std::memcpy(q + 8, &b2, sizeof b2);
      std::memcpy(q + 12, &b3, sizeof b3);
    }
    for (; r < rows; ++r) {
      double* p = m + r * stride + i;
      DenseLanes a0 = load_lanes(p), a1 = load_lanes(p + 4), a2 = load_lanes(p + 8), a3 = load_lanes(p + 12);
      for (std::size_t j = 0; j < count; ++j) {
        const double* gj = g[j] + i;
        const double xa = x[j][r];
        a0 = a0 + xa * load_lanes(gj), a1 = a1 + xa * load_lanes(gj + 4);
        a2 = a2 + xa * load_lanes(gj + 8), a3 = a3 + xa * load_lanes(gj + 12);
      }
      std::memcpy(p, &a0, sizeof a0);
      std::memcpy(p + 4, &a1, sizeof a1);
      std::memcpy(p + 8, &a2, sizeof a2);
      std::memcpy(p + 12, &a3, sizeof a3);
    }
  }
  for (; i + 4 <= n; i += 4)
    for (std::size_t r = 0; r < rows; ++r) {
      double* p = m + r * stride + i;
      DenseLanes a = load_lanes(p);
      for (std::size_t j = 0; j < count; ++j) a = a + x[j][r] * load_lanes(g[j] + i);
      std::memcpy(p, &a, sizeof a);
    }
  if (i == n) return;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = i; c < n; ++c) {
      double a = m[r * stride + c];
      for (std::size_t j = 0; j < count; ++j) a = a + x[j][r] * g[j][c];
      m[r * stride + c] = a;
    }
}

bool dense_lanes_available() {
  static const bool wide = __builtin_cpu_supports("avx2") != 0;
  return wide;
}
#endif

void rank_one_add(double* m, std::size_t stride, const double* x, std::size_t rows, const double* g, std::size_t n) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (dense_lanes_available()) return rank_one_add_wide(m, stride, x, rows, g, n);
#endif
  rank_one_add_plain(m, stride, x, rows, g, n);
}

void rank_one_batch(double* m, std::size_t stride, const double* const* x, const double* const* g, std::size_t count,
                    std::size_t rows, std::size_t n) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (dense_lanes_available()) return rank_one_batch_wide(m, stride, x, g, count, rows, n);
#endif
  rank_one_batch_plain(m, stride, x, g, count, rows, n);
}

void dense_row_sums(double* out, const double* bias, const double* w, std::size_t n_out, const double* x,
                    std::size_t used, std::size_t j0, std::size_t j1) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (dense_lanes_available()) return dense_row_sums_wide(out, bias, w, n_out, x, used, j0, j1);
#endif
  dense_row_sums_plain(out, bias, w, n_out, x, used, j0, j1);
}

void descending_columns_add(double* acc, std::size_t n, const double* w, std::size_t stride, const double* g,
                            std::size_t cols) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (dense_lanes_available()) return descending_columns_add_wide(acc, n, w, stride, g, cols);
#endif
  descending_columns_add_plain(acc, n, w, stride, g, cols);
}

}  // namespace

std::uint32_t ActivationTape::fused_layer(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in,
                                          std::uint64_t n_out) {
  auto& layers = fused_.layers;
  for (std::size_t i = layers.size(); i-- > 0;) {
    const FusedDenseLayer& l = layers[i];
    if (l.params == params.data() && l.param_count == params.size() && l.base == base && l.n_in == n_in &&
        l.n_out == n_out)
      return static_cast<std::uint32_t>(i);
  }
  FusedDenseLayer l;
  l.params = params.data();
  l.param_count = params.size();
  l.base = base;
  l.n_in = n_in;
  l.n_out = n_out;
  const std::uint64_t length = n_in * n_out + n_out;
  l.contiguous = fuse_ && n_out > 0 && n_in <= (std::uint64_t{1} << 20) && n_out <= (std::uint64_t{1} << 20) &&
                 base <= params.size() && length <= params.size() - base;
  if (l.contiguous) {
    l.first_weight = params[base];
    l.contiguous = static_cast<std::uint64_t>(l.first_weight) + length <= nodes_.size();
    for (std::uint64_t t = 0; t < length && l.contiguous; ++t)
      l.contiguous = params[base + t] == l.first_weight + t;
  }
  if (l.contiguous) {
    l.weights.resize(n_in * n_out);
    l.transposed.resize(n_in * n_out);
    l.biases.resize(n_out);
    for (std::uint64_t k = 0; k < n_in; ++k)
      for (std::uint64_t j = 0; j < n_out; ++j) {
        const double w = nodes_[l.first_weight + k * n_out + j].value;
        l.weights[k * n_out + j] = w;
        l.transposed[j * n_in + k] = w;
      }
    for (std::uint64_t j = 0; j < n_out; ++j) l.biases[j] = nodes_[l.first_weight + n_in * n_out + j].value;
  }
  VL_ASSERT(layers.size() < std::numeric_limits<std::uint32_t>::max(), "too many dense layers on one tape");
  layers.push_back(std::move(l));
  return static_cast<std::uint32_t>(layers.size() - 1);
}

SharedDenseRow ActivationTape::fused_row(std::uint32_t layer, std::span<const NodeId> inputs, std::uint64_t j0,
                                         std::uint64_t j1) {
  const FusedDenseLayer& l = fused_.layers[layer];
  FusedDenseRow row;
  row.layer = layer;
  row.used = static_cast<std::uint32_t>(std::min<std::uint64_t>(l.n_in, inputs.size()));
  row.inputs = fused_.row_inputs.size();
  row.outputs = fused_.row_outputs.size();
  fused_.row_inputs.insert(fused_.row_inputs.end(), inputs.begin(), inputs.begin() + row.used);
  const std::span<const NodeId> used = inputs.first(row.used);
  bool in_range = true, increasing = true;
  NodeId low = used.empty() ? 0 : used[0], high = low;
  for (std::size_t k = 0; k < used.size(); ++k) {
    const NodeId x = used[k];
    in_range = in_range && x < nodes_.size();
    increasing = increasing && (k == 0 || x > used[k - 1]);
    low = std::min(low, x);
    high = std::max(high, x);
  }
  if (!used.empty()) {
    row.input_low = low;
    row.input_high = high + 1;
    row.consecutive = increasing && high - low + 1 == used.size();
  }
  // Ascending inputs wholly below or above the layer's run need no sort.
  const std::uint64_t run_lo = l.first_weight, run_hi = l.first_weight + l.n_in * l.n_out + l.n_out;
  const bool plainly_apart = increasing && (row.input_high <= run_lo || row.input_low >= run_hi);
  row.fused = l.contiguous && row.used > 0 && in_range &&
              (plainly_apart || fused_inputs_are_distinct_and_outside(used, run_lo, run_hi));
  // Kept for the replays of every copy; unread where the row is not fused.
  fused_.row_input_values.resize(row.inputs + row.used);
  double* input_values = fused_.row_input_values.data() + row.inputs;
  if (row.fused) {
    fused_.row_outputs.resize(row.outputs + l.n_out);
    double* out = fused_.row_outputs.data() + row.outputs;
    for (std::uint32_t k = 0; k < row.used; ++k) input_values[k] = nodes_[used[k]].value;
    // The chain's sums: bias first, then each weight times its input; the
    // outputs outside [j0, j1) stay 0.
    const std::uint64_t hi = std::min<std::uint64_t>(j1, l.n_out), lo = std::min(j0, hi);
    std::fill(out, out + lo, 0.0);
    std::fill(out + hi, out + l.n_out, 0.0);
    dense_row_sums(out, l.biases.data(), l.weights.data(), l.n_out, input_values, row.used, j0, hi);
  } else {
    std::fill(input_values, input_values + row.used, 0.0);
  }
  VL_ASSERT(fused_.rows.size() < std::numeric_limits<std::uint32_t>::max(), "too many dense rows on one tape");
  fused_.rows.push_back(row);
  return static_cast<SharedDenseRow>(fused_.rows.size() - 1);
}

NodeList ActivationTape::push_dense_outputs(SharedDenseRow r, std::uint64_t j0, std::uint64_t j1) {
  const FusedDenseRow row = fused_.rows[r];
  const FusedDenseLayer& l = fused_.layers[row.layer];
  NodeList out;
  out.reserve(j1 > j0 ? j1 - j0 : 0);
  if (!row.fused || j1 <= j0 || j1 > l.n_out) {
    const std::span<const NodeId> params(l.params, l.param_count);
    for (std::uint64_t j = j0; j < j1; ++j) {
      NodeId acc = param_node(params, l.base + l.n_in * l.n_out + j);
      for (std::uint32_t k = 0; k < row.used; ++k)
        acc = add(acc, mul(param_node(params, l.base + k * l.n_out + j), fused_.row_inputs[row.inputs + k]));
      out.push_back(acc);
    }
    return out;
  }
  VL_ASSERT(fused_.groups.size() < std::numeric_limits<std::uint32_t>::max(), "too many dense copies on one tape");
  const auto group = static_cast<std::uint32_t>(fused_.groups.size());
  fused_.groups.push_back(FusedDenseGroup{r, static_cast<std::uint32_t>(nodes_.size()), static_cast<std::uint32_t>(j0),
                                          static_cast<std::uint32_t>(j1)});
  push_run(TapeOp::FusedDense, group, static_cast<std::uint32_t>(j0), fused_.row_outputs.data() + row.outputs + j0,
           j1 - j0, out);
  return out;
}

NodeList ActivationTape::dense(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in,
                               std::uint64_t n_out, std::span<const NodeId> inputs, std::uint64_t j0,
                               std::uint64_t j1) {
  const SharedDenseRow row = fused_row(fused_layer(params, base, n_in, n_out), inputs, j0, j1);
  return push_dense_outputs(row, j0, j1);
}

SharedDenseRow ActivationTape::share_dense(std::span<const NodeId> params, std::uint64_t base, std::uint64_t n_in,
                                           std::uint64_t n_out, std::span<const NodeId> inputs) {
  return fused_row(fused_layer(params, base, n_in, n_out), inputs, 0, n_out);
}

NodeList ActivationTape::dense_copy(SharedDenseRow row) {
  VL_ASSERT(row < fused_.rows.size(), "shared dense row out of range");
  return push_dense_outputs(row, 0, fused_.layers[fused_.rows[row].layer].n_out);
}

// The reverse steps of one row's chains for the outputs [j0, j1) whose
// adjoints are output_adjoint[0 .. j1 - j0), outputs from last to first as
// the sweep would meet them. Per output j with adjoint g, the chain hands
// 0 + g to every multiply (and to the bias when the chain is longer than
// one term); each multiply adds input x g' to its weight and weight x g' to
// its input. Weights and biases receive one addition per chain; an input
// receives one per output, in descending output order, kept here by
// accumulating it in that order.
void ActivationTape::replay_dense_chain(const FusedDenseRow& row, std::uint64_t j0, std::uint64_t j1,
                                        const double* output_adjoint, std::vector<double>& adjoint) const {
  const FusedDenseLayer& l = fused_.layers[row.layer];
  const std::uint64_t n_out = l.n_out, n_in = l.n_in, width = j1 - j0;
  const std::uint32_t* x = fused_.row_inputs.data() + row.inputs;
  const std::uint32_t used = row.used;
  std::vector<double>& g_prime = scratch_[kDenseGradient];
  std::vector<double>& input_adjoint = scratch_[kDenseInputAdjoint];
  if (g_prime.size() < width) g_prime.resize(width);
  if (input_adjoint.size() < used) input_adjoint.resize(used);
  double* a = adjoint.data();
  double* weight_adjoint = a + l.first_weight;
  double* bias_adjoint = weight_adjoint + n_in * n_out;
  for (std::uint64_t j = 0; j < width; ++j) {
    const double g = output_adjoint[j];
    const double gp = 0.0 + g;
    g_prime[j] = gp;
    bias_adjoint[j0 + j] += used >= 2 ? gp : g;
  }
  const double* gp = g_prime.data();
  double* ia = input_adjoint.data();
  const double* xv = fused_.row_input_values.data() + row.inputs;
  rank_one_add(weight_adjoint + j0, n_out, xv, used, gp, width);
  // weight x g' for every input, outputs from last to first.
  if (row.consecutive) {
    descending_columns_add(a + row.input_low, used, l.transposed.data() + j0 * n_in, n_in, gp, width);
    return;
  }
  for (std::uint32_t k = 0; k < used; ++k) ia[k] = a[x[k]];
  descending_columns_add(ia, used, l.transposed.data() + j0 * n_in, n_in, gp, width);
  for (std::uint32_t k = 0; k < used; ++k) a[x[k]] = ia[k];
}

void ActivationTape::replay_dense_copies(std::span<const DenseCopy> copies, std::vector<double>& adjoint) const {
  // The batch needs every row fused at full width, one `used` per layer and,
  // for two layers, disjoint parameter runs that no copy's inputs touch;
  // then weight, bias and input additions touch disjoint slots, and each
  // slot's additions keep the copies' order.
  std::uint32_t layer_ids[2] = {0, 0};
  std::size_t layer_count = 0;
  bool batched = !copies.empty();
  for (const DenseCopy& c : copies) {
    if (!batched) break;
    const FusedDenseRow& row = fused_.rows[c.row];
    std::size_t slot = 0;
    while (slot < layer_count && layer_ids[slot] != row.layer) ++slot;
    if (slot == layer_count) {
      if (layer_count == 2) batched = false;
      else layer_ids[layer_count++] = row.layer;
    }
    const FusedDenseLayer& l = fused_.layers[row.layer];
    const FusedDenseRow& first = fused_.rows[copies[0].row];
    batched = batched && row.fused && l.contiguous && (row.layer != first.layer || row.used == first.used);
  }
  std::uint64_t lo[2] = {0, 0}, hi[2] = {0, 0};
  for (std::size_t s = 0; s < layer_count && batched; ++s) {
    const FusedDenseLayer& l = fused_.layers[layer_ids[s]];
    lo[s] = l.first_weight;
    hi[s] = l.first_weight + l.n_in * l.n_out + l.n_out;
  }
  if (batched && layer_count == 2) {
    batched = hi[0] <= lo[1] || hi[1] <= lo[0];
    std::uint32_t used_of[2] = {0, 0};
    bool seen[2] = {false, false};
    for (const DenseCopy& c : copies) {
      if (!batched) break;
      const FusedDenseRow& row = fused_.rows[c.row];
      const std::size_t s = row.layer == layer_ids[0] ? 0 : 1;
      if (seen[s] && used_of[s] != row.used) batched = false;
      seen[s] = true;
      used_of[s] = row.used;
      const auto outside = [&](std::size_t t) { return row.input_high <= lo[t] || row.input_low >= hi[t]; };
      if (outside(0) && outside(1)) continue;
      const std::uint32_t* x = fused_.row_inputs.data() + row.inputs;
      for (std::uint32_t k = 0; k < row.used && batched; ++k)
        batched = (x[k] < lo[0] || x[k] >= hi[0]) && (x[k] < lo[1] || x[k] >= hi[1]);
    }
  }
  if (!batched) {
    for (const DenseCopy& c : copies) {
      const FusedDenseRow& row = fused_.rows[c.row];
      replay_dense_chain(row, 0, fused_.layers[row.layer].n_out, c.output_adjoint, adjoint);
    }
    return;
  }
  // Every copy's 0 + g, at offsets of the widest layer.
  std::uint64_t width = 0;
  for (std::size_t s = 0; s < layer_count; ++s) width = std::max(width, fused_.layers[layer_ids[s]].n_out);
  std::vector<double>& g_prime = scratch_[kCopyGradients];
  if (g_prime.size() < copies.size() * width) g_prime.resize(copies.size() * width);
  for (std::size_t c = 0; c < copies.size(); ++c) {
    const std::uint64_t n_out = fused_.layers[fused_.rows[copies[c].row].layer].n_out;
    for (std::uint64_t j = 0; j < n_out; ++j) g_prime[c * width + j] = 0.0 + copies[c].output_adjoint[j];
  }
  double* a = adjoint.data();
  for (std::size_t s = 0; s < layer_count; ++s) {
    const FusedDenseLayer& l = fused_.layers[layer_ids[s]];
    row_pointers_.clear();
    std::uint32_t used = 0;
    for (std::size_t c = 0; c < copies.size(); ++c) {
      const FusedDenseRow& row = fused_.rows[copies[c].row];
      if (row.layer != layer_ids[s]) continue;
      used = row.used;
      row_pointers_.push_back(fused_.row_input_values.data() + row.inputs);
    }
    const std::size_t count = row_pointers_.size();
    for (std::size_t c = 0; c < copies.size(); ++c)
      if (fused_.rows[copies[c].row].layer == layer_ids[s]) row_pointers_.push_back(g_prime.data() + c * width);
    const double* const* xs = row_pointers_.data();
    const double* const* gs = xs + count;
    double* weight_adjoint = a + l.first_weight;
    double* bias_adjoint = weight_adjoint + l.n_in * l.n_out;
    std::size_t k = 0;
    for (std::size_t c = 0; c < copies.size(); ++c) {
      if (fused_.rows[copies[c].row].layer != layer_ids[s]) continue;
      const double* g = copies[c].output_adjoint;
      const double* gp = gs[k++];
      for (std::uint64_t j = 0; j < l.n_out; ++j) bias_adjoint[j] += used >= 2 ? gp[j] : g[j];
    }
    rank_one_batch(weight_adjoint, l.n_out, xs, gs, count, used, l.n_out);
  }
  std::vector<double>& input_adjoint = scratch_[kDenseInputAdjoint];
  for (std::size_t c = 0; c < copies.size(); ++c) {
    const FusedDenseRow& row = fused_.rows[copies[c].row];
    const FusedDenseLayer& l = fused_.layers[row.layer];
    const double* gp = g_prime.data() + c * width;
    if (row.consecutive) {
      descending_columns_add(a + row.input_low, row.used, l.transposed.data(), l.n_in, gp, l.n_out);
      continue;
    }
    const std::uint32_t* x = fused_.row_inputs.data() + row.inputs;
    if (input_adjoint.size() < row.used) input_adjoint.resize(row.used);
    double* ia = input_adjoint.data();
    for (std::uint32_t k = 0; k < row.used; ++k) ia[k] = a[x[k]];
    descending_columns_add(ia, row.used, l.transposed.data(), l.n_in, gp, l.n_out);
    for (std::uint32_t k = 0; k < row.used; ++k) a[x[k]] = ia[k];
  }
}

// Returns the group's first node, where the sweep goes on.
std::size_t ActivationTape::replay_fused_group(std::uint32_t group, std::vector<double>& adjoint) const {
  const FusedDenseGroup& grp = fused_.groups[group];
  // The chain writes only to nodes before the group, never to its outputs.
  replay_dense_chain(fused_.rows[grp.row], grp.j0, grp.j1, adjoint.data() + grp.first_node, adjoint);
  return grp.first_node;
}

}  // namespace venlora::geo_st
