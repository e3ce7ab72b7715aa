/*
 * Checks the inputs of a handful of numeric operations and then runs them on the CPU or on a
 * device. The public functions validate first, because the CPU loops index without bounds checks,
 * and then ask route_for where the selected backend should run the operation. A CPU route is
 * computed here; any other route passes the same arguments to run_device_route with the matching
 * DeviceBackend member. Pairwise distances take no route of their own: they are rewritten as a
 * dense layer and go through run_dense_layer. Nothing is kept between calls, and results are
 * returned in new vectors.
 */
#include "accelerator/cpu/operations.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "accelerator/cpu/finite_values.hpp"
#include "accelerator/routing/dispatch_table.hpp"

namespace venlora::accelerator {

namespace {

// Shared by check_dense_parameters and run_dense_layer, so a NaN weight, an infinite feature and a
// row of the wrong length are all reported with the same text.
constexpr char kDenseNotFinite[] = "dense layer inputs must be finite and rectangular";

// Accepts row offsets that split exactly `entries` items into at least one row. Offsets {0, 2, 2,
// 5} with 5 entries pass and describe three rows, the middle one empty.
bool csr_rows_valid(std::span<const std::uint32_t> indptr, std::size_t entries) {
  if (indptr.size() < 2 || indptr.front() != 0 || indptr.back() != entries) return false;
  // Correct end points are not enough: {0, 7, 5} with 5 entries starts and ends properly, yet its
  // first row would run past the data. Equal neighbours are allowed, as they mark an empty row.
  for (std::size_t i = 1; i < indptr.size(); ++i)
    if (indptr[i] < indptr[i - 1]) return false;
  return true;
}

// The shared gate of run_csr_diffusion and its backward pass. It leaves the caller with at least
// one node, at least one channel, one weight per edge and a whole number of batches, which the
// loops there rely on. Empty values pass and give zero batches.
bool csr_diffusion_inputs_valid(std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
                                std::span<const float> weights, std::uint32_t channels, std::span<const float> values) {
  // This test has to stay ahead of the remainder below: it rules out zero nodes and zero channels,
  // either of which would make the divisor zero.
  if (!csr_rows_valid(indptr, indices.size()) || weights.size() != indices.size() || channels < 1) return false;
  const std::size_t nodes = indptr.size() - 1;
  if (values.size() % (nodes * channels) != 0) return false;
  // An index selects the source node inside a batch, so one equal to `nodes` would read from the
  // next batch, or past the end in the last one.
  for (auto idx : indices)
    if (idx >= nodes) return false;
  for (float v : weights)
    if (!std::isfinite(v)) return false;
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// y[c] += a * x[c] over one node's channels, one rounding for the product
// and one for the sum, four channels at a time where SSE2 exists.
void axpy_channels(float a, const float* x, float* y, std::size_t channels) {
  std::size_t c = 0;
#if defined(__SSE2__)
  const __m128 va = _mm_set1_ps(a);
  // Unaligned loads and stores are needed because x and y point at arbitrary multiples of the
  // channel count inside larger vectors. With 6 channels this loop does one step and leaves c at
  // 4.
  for (; c + 4 <= channels; c += 4) _mm_storeu_ps(y + c, _mm_add_ps(_mm_loadu_ps(y + c), _mm_mul_ps(va, _mm_loadu_ps(x + c))));
#endif
  // Finishes the channels left over from the four-wide loop, or does all of them where SSE2 is
  // absent. The product is a statement of its own because a single expression may be contracted
  // into a fused multiply-add, whose one rounding could differ from the vector lanes.
  for (; c < channels; ++c) {
    const float product = a * x[c];
    y[c] = y[c] + product;
  }
}

// The dense kernel: every output adds its products in k order from its
// bias, one rounding per product and per sum. Only independent outputs are
// computed side by side: blocks of kRowBlock rows by kOutBlock outputs keep
// their accumulators in a local array (registers), k runs outermost within
// a block, so the compiler can vectorise across outputs without changing any
// sum.
constexpr std::size_t kRowBlock = 6;
// The SSE kernel handles exactly two registers of four outputs, so this value cannot change
// without rewriting it. The row count is freer, since the row arrays and the index sequence are
// derived from it.
constexpr std::size_t kOutBlock = 8;

#if defined(__SSE2__)
// Four-wide single-precision multiplies and adds: the same two roundings per
// term as the scalar loop, on four outputs at once. The rows are unrolled at
// compile time so that the accumulators live in registers.
template <std::size_t... R>
void dense_block_sse(const float* const* rows, const float* weights, std::size_t out_width, std::size_t in_width,
                     const float* biases, std::vector<std::vector<float>>& out, std::size_t r0, std::size_t j0,
                     std::index_sequence<R...>) {
  // Both pointers arrive already moved to the first output column of the block, so offsets 0 to 7
  // here are outputs j0 to j0 + 7.
  const __m128 b0 = _mm_loadu_ps(biases), b1 = _mm_loadu_ps(biases + 4);
  // The comma expression drops R and yields the same bias register once per row, so every row of
  // the block starts from its own copy of the biases.
  __m128 lo[] = {((void)R, b0)...};
  __m128 hi[] = {((void)R, b1)...};
  for (std::size_t k = 0; k < in_width; ++k) {
    // Weights are stored input by input: the weight from input k to output j is at k * out_width +
    // j. The stride is the full output width, not the block width.
    const float* wk = weights + k * out_width;
    const __m128 w0 = _mm_loadu_ps(wk), w1 = _mm_loadu_ps(wk + 4);
    ((lo[R] = _mm_add_ps(lo[R], _mm_mul_ps(_mm_load1_ps(rows[R] + k), w0)),
      hi[R] = _mm_add_ps(hi[R], _mm_mul_ps(_mm_load1_ps(rows[R] + k), w1))),
     ...);
  }
  ((_mm_storeu_ps(out[r0 + R].data() + j0, lo[R]), _mm_storeu_ps(out[r0 + R].data() + j0 + 4, hi[R])), ...);
}
#endif

// Computes one full block of kRowBlock rows by kOutBlock outputs. The caller must make sure that
// r0 + kRowBlock and j0 + kOutBlock stay within the matrix, and that the rows are equally wide, as
// the input width is taken from the first row alone.
void dense_block(const std::vector<std::vector<float>>& features, std::size_t r0, std::span<const float> weights,
                 std::span<const float> biases, std::size_t j0, std::vector<std::vector<float>>& out) {
  const std::size_t in_width = features[r0].size(), out_width = biases.size();
  const float* rows[kRowBlock];
  for (std::size_t r = 0; r < kRowBlock; ++r) rows[r] = features[r0 + r].data();
#if defined(__SSE2__)
  dense_block_sse(rows, weights.data() + j0, out_width, in_width, biases.data() + j0, out, r0, j0,
                  std::make_index_sequence<kRowBlock>{});
#else
  float acc[kRowBlock][kOutBlock];
  for (std::size_t r = 0; r < kRowBlock; ++r)
    for (std::size_t j = 0; j < kOutBlock; ++j) acc[r][j] = biases[j0 + j];
  // Same order of terms as the SSE version: k is outermost, so each accumulator receives its
  // products in input order while eight neighbouring outputs advance together.
  for (std::size_t k = 0; k < in_width; ++k) {
    const float* w = weights.data() + k * out_width + j0;
    for (std::size_t r = 0; r < kRowBlock; ++r) {
      const float f = rows[r][k];
      for (std::size_t j = 0; j < kOutBlock; ++j) {
        const float product = f * w[j];
        acc[r][j] = acc[r][j] + product;
      }
    }
  }
  for (std::size_t r = 0; r < kRowBlock; ++r)
    for (std::size_t j = 0; j < kOutBlock; ++j) out[r0 + r][j0 + j] = acc[r][j];
#endif
}

// One output of one row, for the edges of the blocked loop.
float dense_one(const std::vector<float>& row, std::span<const float> weights, std::span<const float> biases,
                std::size_t j) {
  const std::size_t out_width = biases.size();
  // Starting from the bias and adding in k order repeats what the block kernel does for one
  // output, so the arithmetic does not depend on whether an output falls in a block or on an edge.
  float acc = biases[j];
  for (std::size_t k = 0; k < row.size(); ++k) {
    const float product = row[k] * weights[k * out_width + j];
    acc = acc + product;
  }
  return acc;
}

// Splits the output matrix into full blocks and a remainder. With 14 rows and 19 outputs, blocks
// cover rows 0 to 11 and outputs 0 to 15, and dense_one fills the rest. It checks nothing itself;
// run_dense_layer has already established the shapes.
std::vector<std::vector<float>> dense_cpu(const std::vector<std::vector<float>>& features,
                                          std::span<const float> weights, std::span<const float> biases) {
  const std::size_t rows = features.size(), out_width = biases.size();
  std::vector<std::vector<float>> out(rows, std::vector<float>(out_width));
  const std::size_t full_rows = rows - rows % kRowBlock, full_outs = out_width - out_width % kOutBlock;
  for (std::size_t r0 = 0; r0 < full_rows; r0 += kRowBlock)
    for (std::size_t j0 = 0; j0 < full_outs; j0 += kOutBlock) dense_block(features, r0, weights, biases, j0, out);
  for (std::size_t r = 0; r < rows; ++r) {
    // Rows inside the blocked part lack only their last few outputs, while rows after it have none
    // yet. In the 14 by 19 case, row 3 starts at output 16 and row 12 at output 0.
    const std::size_t first = r < full_rows ? full_outs : 0;
    for (std::size_t j = first; j < out_width; ++j) out[r][j] = dense_one(features[r], weights, biases, j);
  }
  return out;
}

}  // namespace

// Scores a row as the sum of (feature - mean) * weight, plus that row's own intercept. Features
// (3, 5), means (1, 2), weights (0.5, 2) and intercept 1 give 1 + 6 + 1 = 8. Intercepts are
// counted per row, unlike the biases of the dense layer, which are counted per output.
AccelResult<std::vector<double>> run_affine_scores(const BackendSelection& selection,
                                                   const std::vector<std::vector<double>>& features,
                                                   std::span<const double> means, std::span<const double> weights,
                                                   std::span<const double> intercepts) {
  if (features.empty()) return accel_error("affine score features cannot be empty");
  if (means.size() != weights.size() || means.empty())
    return accel_error("affine score means and weights must have the same nonzero width");
  if (intercepts.size() != features.size()) return accel_error("affine score intercepts length must match row count");
  bool finite = true;
  for (double v : means) finite = finite && std::isfinite(v);
  for (double v : weights) finite = finite && std::isfinite(v);
  for (double v : intercepts) finite = finite && std::isfinite(v);
  if (!finite) return accel_error("affine score parameters must be finite");
  for (const auto& row : features) {
    bool ok = row.size() == means.size();
    for (double v : row) ok = ok && std::isfinite(v);
    if (!ok) return accel_error("affine score feature rows must be finite and match parameter width");
  }
  const Route route = route_for(AcceleratorOperation::Affine, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<double> out(features.size());
    for (std::size_t r = 0; r < features.size(); ++r) {
      double s = 0.0;
      // The sum starts at zero and the intercept is added last; starting from the intercept could
      // round differently.
      for (std::size_t k = 0; k < means.size(); ++k) s += (features[r][k] - means[k]) * weights[k];
      out[r] = s + intercepts[r];
    }
    return out;
  }
  return run_device_route<std::vector<double>>(route, &DeviceBackend::affine_scores, selection, features, means, weights,
                                               intercepts);
}

// Scores a pair of node ids by the logistic function of the dot product of their embeddings. The
// result keeps the order of `pairs`, and repeated pairs are simply scored again.
AccelResult<std::vector<double>> run_pair_sigmoid_scores(const BackendSelection& selection,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  if (embeddings.empty()) return accel_error("pair scoring embeddings cannot be empty");
  // Without pairs no embedding is read, so widths and values go unchecked and the CPU route
  // returns an empty vector.
  if (!pairs.empty()) {
    const std::size_t width = embeddings.front().size();
    if (width == 0) return accel_error("pair scoring embeddings must have nonzero width");
    for (const auto& e : embeddings) {
      bool ok = e.size() == width;
      for (float v : e) ok = ok && std::isfinite(v);
      if (!ok) return accel_error("pair scoring embeddings must be finite and rectangular");
    }
    for (const auto& [s, t] : pairs)
      if (s >= embeddings.size() || t >= embeddings.size())
        return accel_error("pair scoring node ids must be within the embedding table");
  }
  const Route route = route_for(AcceleratorOperation::PairScoring, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<double> out(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const auto& a = embeddings[pairs[p].first];
      const auto& b = embeddings[pairs[p].second];
      double x = 0.0;
      // Widening before the multiplication keeps the product of two large floats from overflowing,
      // which it could do in single precision.
      for (std::size_t k = 0; k < a.size(); ++k) x += static_cast<double>(b[k]) * static_cast<double>(a[k]);
      // A dot product of 0 gives 0.5. For a very negative x the exponential becomes infinite and
      // the quotient is 0, so the extreme needs no separate branch.
      out[p] = 1.0 / (std::exp(-x) + 1.0);
    }
    return out;
  }
  return run_device_route<std::vector<double>>(route, &DeviceBackend::pair_sigmoid_scores, selection, embeddings, pairs);
}

// Uses |a - b|² = |b|² - 2a·b + |a|²: the first two terms are a dense layer with one output per
// right row, and the last is added afterwards. For a = (1, 2) and b = (4, 6) the bias is 52, the
// weights are -8 and -12, the layer gives 20, and adding 5 makes 25.
AccelResult<std::vector<std::vector<float>>> run_pairwise_squared_distances(const BackendSelection& selection,
                                                                            const std::vector<std::vector<float>>& left,
                                                                            const std::vector<std::vector<float>>& right) {
  // Must come before the dense call, which refuses empty features and empty biases. An empty right
  // side still yields one empty row per left row.
  if (left.empty() || right.empty()) return std::vector<std::vector<float>>(left.size(), std::vector<float>(right.size()));
  const std::size_t width = left.front().size();
  bool ok = width != 0;
  for (const auto& row : left) ok = ok && row.size() == width;
  for (const auto& row : right) ok = ok && row.size() == width;
  for (const auto& row : left)
    for (float v : row) ok = ok && std::isfinite(v);
  for (const auto& row : right)
    for (float v : row) ok = ok && std::isfinite(v);
  if (!ok) return accel_error("pairwise-distance inputs must be finite rectangular matrices with matching nonzero widths");
  const std::size_t m = right.size();
  std::vector<float> weights(width * m), biases(m, 0.0f);
  for (std::size_t j = 0; j < m; ++j) {
    float norm = 0.0f;
    for (std::size_t k = 0; k < width; ++k) {
      // Right row j becomes output column j, so the matrix is written transposed to match the
      // input-by-output layout of the dense weights.
      weights[k * m + j] = -2.0f * right[j][k];
      float sq = right[j][k] * right[j][k];
      norm = norm + sq;
    }
    biases[j] = norm;
  }
  // Doubling or squaring large finite values can overflow to infinity here; the dense layer's own
  // check then refuses them.
  auto out = VL_TRY(run_dense_layer(selection, left, weights, biases));
  for (std::size_t i = 0; i < left.size(); ++i) {
    float norm = 0.0f;
    for (float v : left[i]) {
      float sq = v * v;
      norm = norm + sq;
    }
    for (float& d : out[i]) {
      float total = d + norm;
      // For nearly equal points the large terms cancel and rounding can leave a small negative
      // total, which is no valid squared distance, so it is raised to zero.
      d = total > 0.0f ? total : 0.0f;
    }
  }
  return out;
}

// Checks the weights and biases without needing the features. The weights may come in several
// pieces; only their combined length has to equal input width times output width.
AccelResult<void> check_dense_parameters(std::size_t in_width, std::span<const std::span<const float>> weight_blocks,
                                         std::span<const float> biases) {
  const std::size_t out_width = biases.size();
  if (out_width == 0 || in_width == 0) return accel_error("dense layer features and biases must be non-empty");
  std::size_t weights = 0;
  for (std::span<const float> block : weight_blocks) weights += block.size();
  // The division test runs first so that the product on the right cannot wrap around and match by
  // accident. Dividing is possible because a zero output width has already returned.
  if (in_width > std::numeric_limits<std::size_t>::max() / out_width || weights != in_width * out_width)
    return accel_error("dense layer weights length must equal input width times output width");
  bool finite = true;
  for (std::span<const float> block : weight_blocks)
    for (float v : block) finite = finite && std::isfinite(v);
  for (float v : biases) finite = finite && std::isfinite(v);
  if (!finite) return accel_error(kDenseNotFinite);
  return {};
}

AccelResult<std::vector<std::vector<float>>> run_dense_layer(const BackendSelection& selection,
                                                             const std::vector<std::vector<float>>& features,
                                                             std::span<const float> weights,
                                                             std::span<const float> biases) {
  if (features.empty()) return accel_error("dense layer features cannot be empty");
  const std::size_t in_width = features.front().size();
  const std::span<const float> blocks[] = {weights};
  // Has to pass before dense_cpu runs, as it ties the weight length to the width of the first row;
  // the loop below then holds the other rows to that width.
  VL_TRY(check_dense_parameters(in_width, blocks, biases));
  bool finite = true;
  for (const auto& row : features) {
    if (row.size() != in_width) finite = false;
    for (float v : row) finite = finite && std::isfinite(v);
  }
  if (!finite) return accel_error(kDenseNotFinite);

  const Route route = route_for(AcceleratorOperation::Dense, selection.selected);
  if (route.kind == RouteKind::Cpu) return dense_cpu(features, weights, biases);
  return run_device_route<std::vector<std::vector<float>>>(route, &DeviceBackend::dense_layer, selection, features,
                                                           weights, biases);
}

// Turns the logits of each row into positive shares that sum to about one, independently of other
// rows. An empty row has no entries to write and is skipped, which also avoids reading a first
// logit that is not there.
AccelResult<std::vector<float>> run_csr_row_softmax(const BackendSelection& selection,
                                                    std::span<const std::uint32_t> indptr,
                                                    std::span<const float> logits) {
  bool valid = csr_rows_valid(indptr, logits.size());
  for (float v : logits) valid = valid && std::isfinite(v);
  if (!valid) return accel_error("invalid CSR row tensor inputs");

  const Route route = route_for(AcceleratorOperation::CsrRowSoftmax, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<float> out(logits.size(), 0.0f);
    for (std::size_t row = 0; row + 1 < indptr.size(); ++row) {
      const std::size_t lo = indptr[row], hi = indptr[row + 1];
      if (lo == hi) continue;
      float m = logits[lo];
      for (std::size_t e = lo + 1; e < hi; ++e) m = std::max(m, logits[e]);
      float s = 0.0f;
      // Each exponential is taken once and kept for the division.
      for (std::size_t e = lo; e < hi; ++e) {
        // Subtracting the row maximum keeps every exponent at or below zero. Logits (1000, 1000)
        // become exp(0) = 1 each and end as 0.5 each; taken directly, both exponentials would be
        // infinite and their quotient NaN. The maximum itself contributes 1, so the divisor is
        // never zero.
        out[e] = std::exp(logits[e] - m);
        s = s + out[e];
      }
      for (std::size_t e = lo; e < hi; ++e) out[e] = out[e] / s;
    }
    return out;
  }
  return run_device_route<std::vector<float>>(route, &DeviceBackend::csr_row_softmax, selection, indptr, logits);
}

// Each node's output is the weighted sum of the values at its row's indices, per channel and per
// batch. A node with an empty row stays at zero.
AccelResult<std::vector<float>> run_csr_diffusion(const BackendSelection& selection,
                                                  std::span<const std::uint32_t> indptr,
                                                  std::span<const std::uint32_t> indices,
                                                  std::span<const float> weights, std::uint32_t channels,
                                                  std::span<const float> values) {
  if (!csr_diffusion_inputs_valid(indptr, indices, weights, channels, values))
    return accel_error("invalid contiguous CSR diffusion tensor inputs");
  const std::size_t nodes = indptr.size() - 1;

  const Route route = route_for(AcceleratorOperation::CsrDiffusion, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<float> out(values.size(), 0.0f);
    const std::size_t batches = values.size() / (nodes * channels);
    for (std::size_t b = 0; b < batches; ++b)
      for (std::size_t v = 0; v < nodes; ++v)
        for (std::size_t e = indptr[v]; e < indptr[v + 1]; ++e) {
          // Values are laid out by batch, then node, then channel. With 2 nodes and 3 channels,
          // node 1 of batch 1 starts at (1 * 2 + 1) * 3 = 9.
          const std::size_t dst = (b * nodes + v) * channels;
          const std::size_t src = (b * nodes + indices[e]) * channels;
          axpy_channels(weights[e], values.data() + src, out.data() + dst, channels);
        }
    return out;
  }
  return run_device_route<std::vector<float>>(route, &DeviceBackend::csr_diffusion, selection, indptr, indices, weights,
                                              channels, values);
}

// Returns the gradients for the values first and the edge weights second. It walks the same edges
// as run_csr_diffusion but sends each output gradient back from the row's node to the source node.
AccelResult<std::pair<std::vector<float>, std::vector<float>>> run_csr_diffusion_backward(
    const BackendSelection& selection, std::span<const std::uint32_t> indptr, std::span<const std::uint32_t> indices,
    std::span<const float> weights, std::uint32_t channels, std::span<const float> values,
    std::span<const float> output_grad) {
  if (!csr_diffusion_inputs_valid(indptr, indices, weights, channels, values))
    return accel_error("invalid contiguous CSR diffusion tensor inputs");
  if (output_grad.size() != values.size() || !all_finite(output_grad))
    return accel_error("CSR diffusion output gradient must be finite and match input shape");
  const Route route = route_for(AcceleratorOperation::CsrDiffusionBackward, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    const std::size_t nodes = indptr.size() - 1;
    std::vector<float> values_grad(values.size(), 0.0f), weights_grad(weights.size(), 0.0f);
    const std::size_t batches = values.size() / (nodes * channels);
    for (std::size_t b = 0; b < batches; ++b)
      for (std::size_t v = 0; v < nodes; ++v)
        for (std::size_t e = indptr[v]; e < indptr[v + 1]; ++e) {
          const std::size_t dst = (b * nodes + v) * channels;
          const std::size_t src = (b * nodes + indices[e]) * channels;
          for (std::size_t c = 0; c < channels; ++c) {
            const float g = output_grad[dst + c];
            const float to_value = weights[e] * g;
            // Both gradients must accumulate: a node can feed several edges, and an edge weight is
            // shared by all batches and channels. Weight 2, value 3 and output gradient 0.5 add 1
            // to the value's gradient and 1.5 to the weight's.
            values_grad[src + c] = values_grad[src + c] + to_value;
            const float to_weight = g * values[src + c];
            weights_grad[e] = weights_grad[e] + to_weight;
          }
        }
    return std::pair{std::move(values_grad), std::move(weights_grad)};
  }
  return run_device_route<std::pair<std::vector<float>, std::vector<float>>>(
      route, &DeviceBackend::csr_diffusion_backward, selection, indptr, indices, weights, channels, values, output_grad);
}

// Here `weights` are the outputs of the forward softmax, not its logits, so no exponential is
// taken again.
AccelResult<std::vector<float>> run_csr_row_softmax_backward(const BackendSelection& selection,
                                                             std::span<const std::uint32_t> indptr,
                                                             std::span<const float> weights,
                                                             std::span<const float> output_grad) {
  // Non-finite softmax outputs fail the row check, like non-finite logits.
  if (!csr_rows_valid(indptr, weights.size()) || !all_finite(weights)) return accel_error("invalid CSR row tensor inputs");
  if (output_grad.size() != weights.size() || !all_finite(output_grad))
    return accel_error("CSR row-softmax output gradient must be finite and match edge shape");
  const Route route = route_for(AcceleratorOperation::CsrRowSoftmaxBackward, selection.selected);
  if (route.kind == RouteKind::Cpu) {
    std::vector<float> out(weights.size(), 0.0f);
    for (std::size_t row = 0; row + 1 < indptr.size(); ++row) {
      const std::size_t lo = indptr[row], hi = indptr[row + 1];
      float d = 0.0f;
      for (std::size_t e = lo; e < hi; ++e) {
        const float product = weights[e] * output_grad[e];
        d = d + product;
      }
      // The row's dot product d must be complete before this loop, since every entry depends on
      // the whole row. Weights (0.5, 0.5) with gradients (1, 0) give d = 0.5 and results 0.25 and
      // -0.25.
      for (std::size_t e = lo; e < hi; ++e) out[e] = (output_grad[e] - d) * weights[e];
    }
    return out;
  }
  return run_device_route<std::vector<float>>(route, &DeviceBackend::csr_row_softmax_backward, selection, indptr, weights,
                                              output_grad);
}

}  // namespace venlora::accelerator
