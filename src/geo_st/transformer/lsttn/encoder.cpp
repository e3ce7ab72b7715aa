// The frozen masked-subseries encoder outside the tape: patch tokens and
// four post-norm transformer layers per node in f64, with the dense layers,
// the attention softmax and the layer norms offloaded when they are large.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/training.hpp"
#include "geo_st/graph/dense.hpp"
#include "geo_st/transformer/lsttn/lsttn.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_st {

namespace {

// Encodes the window of each node into one row per patch, through a patch embedding and four
// layers of attention and feed-forward. Large steps go to the selected backend in f32, and the
// rest run on f64 kernels that have a scalar and an AVX2 form. encode_frozen_mst_patches runs the
// nodes in parallel and packs the rows into one f32 buffer. A change to one kernel form has to be
// made in the other too, because which one runs depends on the processor.
bool offloads(const ComputeBackendSelection* backend, std::uint64_t rows, std::uint64_t width) {
  if (backend == nullptr || selects_cpu(*backend)) return false;
  std::uint64_t work = 0;
  // A product that does not fit counts as the largest possible work. Left wrapped, it could look
  // small and keep a huge job on the CPU.
  if (__builtin_mul_overflow(rows, width, &work)) work = std::numeric_limits<std::uint64_t>::max();
  return work >= kFrozenEncoderOffload;
}


// The CPU kernels of the encoder over flat row-major buffers. Every output
// element is computed by the same operations in the same order on either
// path; the wide path only computes four neighbouring elements at once, so
// both give the same bits (no fused multiply-add: contraction is off).
#if defined(__GNUC__) && defined(__x86_64__)
#define VENLORA_WIDE_ENCODER 1
// Four doubles in one 32-byte vector. Comparing two of them gives a WideBits4 with -1 in each lane
// where the comparison holds and 0 elsewhere.
typedef double Wide4 __attribute__((vector_size(32)));
typedef long long WideBits4 __attribute__((vector_size(32)));
#endif

// Adding this to a small number pushes the fraction out of the mantissa, so subtracting it again
// leaves the nearest integer: 2.7 becomes 3. The compiler must not be allowed to reassociate the
// two steps.
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52
constexpr double kLog2E = 1.4426950408889634;
constexpr double kLn2High = 6.93147180369123816490e-01;  // exact in k * ln2 for |k| < 2^11
// The part of ln 2 that kLn2High leaves out. Subtracting it second keeps the accuracy that a
// single rounded product would lose.
constexpr double kLn2Low = 1.90821492927058770002e-10;
// 1/13!, ..., 1/2!, 1, 1: the Taylor series of exp on |r| <= ln2 / 2.
constexpr double kExpTaylor[14] = {1.6059043836821613e-10, 2.08767569878681e-09, 2.505210838544172e-08,
                                   2.755731922398589e-07,  2.7557319223985893e-06, 2.48015873015873e-05,
                                   0.0001984126984126984,  0.001388888888888889,   0.008333333333333333,
                                   0.041666666666666664,   0.16666666666666666,    0.5,
                                   1.0,                    1.0};

// exp(x) for x in [-700, 700]: 2^k times the series at x - k ln2.
inline double exp_core(double x) {
  // For x = 1, k is 1 and r is 0.306853; the series gives 1.359141, and doubling it gives
  // 2.718282.
  const double kd = x * kLog2E + kRoundMagic;
  const double k = kd - kRoundMagic;
  const double r = (x - k * kLn2High) - k * kLn2Low;
  double p = kExpTaylor[0];
  // Horner's scheme from the highest power down, which is why the table starts at 1/13!.
  for (int i = 1; i < 14; ++i) p = p * r + kExpTaylor[i];
  // Next to the magic constant, neighbouring doubles are 1 apart, so the difference of the bit
  // patterns is k as an integer. Adding 1023 and shifting by 52 places it in the exponent field,
  // which is 2^k.
  const std::int64_t bits = std::bit_cast<std::int64_t>(kd) - std::bit_cast<std::int64_t>(kRoundMagic);
  return p * std::bit_cast<double>((bits + 1023) << 52);
}

// At the limits k is 1010 or -1010, so the exponent field stays between 13 and 2033 and 2^k is a
// normal number. NaN fails both comparisons and goes to std::exp, as do values out of range.
bool exp_core_range(double x) { return x >= -700.0 && x <= 700.0; }

void exp_in_place_scalar(double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) v[i] = exp_core_range(v[i]) ? exp_core(v[i]) : std::exp(v[i]);
}

// y[j] = b[j] + sum over k of x[k] * w[k * out + j], k increasing, per row.
void dense_scalar(const double* in, std::size_t rows, std::size_t in_w, const double* w, const double* b,
                  std::size_t out_w, double* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const double* x = in + r * in_w;
    double* y = out + r * out_w;
    // The output row is set before the input row is read, so in and out must not overlap.
    for (std::size_t j = 0; j < out_w; ++j) y[j] = b[j];
    for (std::size_t k = 0; k < in_w; ++k) {
      const double xk = x[k];
      const double* wk = w + k * out_w;
      // The product is the first operand and the running sum the second, as in dense_wide. Keep
      // both forms alike, since the two paths must agree bit for bit.
      for (std::size_t j = 0; j < out_w; ++j) y[j] = xk * wk[j] + y[j];
    }
  }
}

#if VENLORA_WIDE_ENCODER
__attribute__((target("avx2"))) inline Wide4 load4(const double* p) {
  Wide4 v;
  // Copying bytes allows any address, so the buffers need no 32-byte alignment.
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((target("avx2"))) inline void store4(double* p, Wide4 v) { __builtin_memcpy(p, &v, sizeof v); }

__attribute__((target("avx2"))) void dense_wide(const double* in, std::size_t rows, std::size_t in_w, const double* w,
                                                const double* b, std::size_t out_w, double* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const double* x = in + r * in_w;
    double* y = out + r * out_w;
    std::size_t j = 0;
    // Takes 16 output columns through all inputs before moving on, so the four sums stay in
    // registers. Each column still adds its inputs in increasing k. A width of 23 runs as one
    // block of 16, one of 4 and 3 single columns.
    for (; j + 16 <= out_w; j += 16) {
      Wide4 a0 = load4(b + j), a1 = load4(b + j + 4), a2 = load4(b + j + 8), a3 = load4(b + j + 12);
      for (std::size_t k = 0; k < in_w; ++k) {
        const double xk = x[k];
        const double* wk = w + k * out_w + j;
        a0 = xk * load4(wk) + a0;
        a1 = xk * load4(wk + 4) + a1;
        a2 = xk * load4(wk + 8) + a2;
        a3 = xk * load4(wk + 12) + a3;
      }
      store4(y + j, a0);
      store4(y + j + 4, a1);
      store4(y + j + 8, a2);
      store4(y + j + 12, a3);
    }
    for (; j + 4 <= out_w; j += 4) {
      Wide4 a = load4(b + j);
      for (std::size_t k = 0; k < in_w; ++k) a = x[k] * load4(w + k * out_w + j) + a;
      store4(y + j, a);
    }
    for (; j < out_w; ++j) {
      double a = b[j];
      for (std::size_t k = 0; k < in_w; ++k) a = x[k] * w[k * out_w + j] + a;
      y[j] = a;
    }
  }
}

__attribute__((target("avx2"), always_inline)) inline Wide4 exp_core_wide(Wide4 x) {
  // The same steps as exp_core on four lanes, with the first series step folded into the start of
  // p. It does not check the range; callers must replace lanes outside [-700, 700].
  const Wide4 kd = x * kLog2E + kRoundMagic;
  const Wide4 k = kd - kRoundMagic;
  const Wide4 r = (x - k * kLn2High) - k * kLn2Low;
  Wide4 p = r * kExpTaylor[0] + kExpTaylor[1];
  p = p * r + kExpTaylor[2];
  p = p * r + kExpTaylor[3];
  p = p * r + kExpTaylor[4];
  p = p * r + kExpTaylor[5];
  p = p * r + kExpTaylor[6];
  p = p * r + kExpTaylor[7];
  p = p * r + kExpTaylor[8];
  p = p * r + kExpTaylor[9];
  p = p * r + kExpTaylor[10];
  p = p * r + kExpTaylor[11];
  p = p * r + kExpTaylor[12];
  p = p * r + kExpTaylor[13];
  WideBits4 bits;
  __builtin_memcpy(&bits, &kd, sizeof bits);
  bits = ((bits - std::bit_cast<std::int64_t>(kRoundMagic)) + 1023) << 52;
  Wide4 scale;
  __builtin_memcpy(&scale, &bits, sizeof scale);
  return p * scale;
}

// Four values at a time, four groups in flight: the series is a chain of
// dependent steps, so independent groups keep the units busy.
__attribute__((target("avx2"))) void exp_in_place_wide(double* v, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const Wide4 x0 = load4(v + i), x1 = load4(v + i + 4), x2 = load4(v + i + 8), x3 = load4(v + i + 12);
    const WideBits4 inside = ((x0 >= -700.0) & (x0 <= 700.0)) & ((x1 >= -700.0) & (x1 <= 700.0)) &
                             ((x2 >= -700.0) & (x2 <= 700.0)) & ((x3 >= -700.0) & (x3 <= 700.0));
    // One value out of range or NaN ends the groups of 16 for good, and the rest of the array goes
    // through the loop of four.
    if (!(inside[0] & inside[1] & inside[2] & inside[3])) break;
    const Wide4 y0 = exp_core_wide(x0), y1 = exp_core_wide(x1), y2 = exp_core_wide(x2), y3 = exp_core_wide(x3);
    store4(v + i, y0);
    store4(v + i + 4, y1);
    store4(v + i + 8, y2);
    store4(v + i + 12, y3);
  }
  for (; i + 4 <= n; i += 4) {
    const Wide4 x = load4(v + i);
    const WideBits4 inside = (x >= -700.0) & (x <= 700.0);
    // Computed for all lanes first; results from lanes out of range are discarded below.
    const Wide4 y = exp_core_wide(x);
    if (inside[0] & inside[1] & inside[2] & inside[3]) {
      store4(v + i, y);
      continue;
    }
    double lanes[4];
    store4(lanes, y);
    for (int l = 0; l < 4; ++l)
      if (!inside[l]) lanes[l] = std::exp(v[i + l]);
    __builtin_memcpy(v + i, lanes, sizeof lanes);
  }
  // At most three values are left.
  exp_in_place_scalar(v + i, n - i);
}

// The softmax row's element-wise passes four at a time; the running maximum
// ignores NaN as the scalar one does, and the sum runs in index order.
__attribute__((target("avx2"))) void softmax_row_wide(double* row, std::size_t c, double scale) {
  double m = -std::numeric_limits<double>::infinity();
  std::size_t j = 0;
  if (c >= 4) {
    // Subtracting the scalar from a zero vector sets all lanes to minus infinity.
    Wide4 mv = Wide4{} - std::numeric_limits<double>::infinity();
    for (; j + 4 <= c; j += 4) {
      const Wide4 x = load4(row + j);
      // A comparison with NaN is false, so the lane keeps its earlier maximum. Swapping the two
      // operands would let NaN in.
      mv = x > mv ? x : mv;
    }
    for (int l = 0; l < 4; ++l)
      if (mv[l] > m) m = mv[l];
  }
  for (; j < c; ++j)
    if (row[j] > m) m = row[j];
  // Subtracting the largest scaled score makes the largest exponent 0, so exp cannot overflow.
  // Scores 2 and 4 at scale 0.5 become -1 and 0, then 0.368 and 1, and end as 0.269 and 0.731.
  const double shift = m * scale;
  j = 0;
  for (; j + 4 <= c; j += 4) store4(row + j, load4(row + j) * scale - shift);
  for (; j < c; ++j) row[j] = row[j] * scale - shift;
  exp_in_place_wide(row, c);
  // Negative zero is the exact identity of addition. The sum stays sequential, since adding lanes
  // separately would round differently from the scalar path.
  double sum = -0.0;
  for (j = 0; j < c; ++j) sum += row[j];
  // Negated so that a NaN sum takes the floor as well; sum <= 1e-12 would let it through.
  if (!(sum > 1e-12)) sum = 1e-12;
  j = 0;
  for (; j + 4 <= c; j += 4) store4(row + j, load4(row + j) / sum);
  for (; j < c; ++j) row[j] /= sum;
}
#endif

// Chosen once per process. The wide functions are compiled for AVX2 and may only be called when
// this is true, or the processor could meet an instruction it does not have.
const bool kWide = [] {
#if VENLORA_WIDE_ENCODER
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}();

void dense_cpu(const double* in, std::size_t rows, std::size_t in_w, const double* w, const double* b,
               std::size_t out_w, double* out) {
#if VENLORA_WIDE_ENCODER
  if (kWide) return dense_wide(in, rows, in_w, w, b, out_w, out);
#endif
  dense_scalar(in, rows, in_w, w, b, out_w, out);
}

void exp_in_place(double* v, std::size_t n) {
#if VENLORA_WIDE_ENCODER
  if (kWide) return exp_in_place_wide(v, n);
#endif
  exp_in_place_scalar(v, n);
}

// The CPU softmax of one score row at `scale`, in place.
void softmax_row_cpu(double* row, std::size_t c, double scale) {
  // A row without scores has nothing to normalize and is left as it is.
  if (c == 0) return;
#if VENLORA_WIDE_ENCODER
  if (kWide) return softmax_row_wide(row, c, scale);
#endif
  // From here on the same passes as softmax_row_wide, one value at a time: maximum, shift, exp,
  // ordered sum, division.
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < c; ++j)
    if (!std::isnan(row[j]) && row[j] > m) m = row[j];
  const double shift = m * scale;
  for (std::size_t j = 0; j < c; ++j) row[j] = row[j] * scale - shift;
  exp_in_place(row, c);
  double sum = -0.0;
  for (std::size_t j = 0; j < c; ++j) sum += row[j];
  if (!(sum > 1e-12)) sum = 1e-12;
  for (std::size_t j = 0; j < c; ++j) row[j] /= sum;
}

// Flat rows and their width.
struct Flat {
  std::size_t rows = 0, width = 0;
  // Row-major values: element k of row i lies at i * width + k. A new Flat starts at zero, and the
  // kernels rely on its size being rows * width.
  std::vector<double> v;
  Flat() = default;
  Flat(std::size_t r, std::size_t w) : rows(r), width(w), v(r * w, 0.0) {}
  double* row(std::size_t i) { return v.data() + i * width; }
  const double* row(std::size_t i) const { return v.data() + i * width; }
};

// Backend calls take nested rows, so a Flat is copied on the way in and from_rows copies the
// result back. The CPU paths avoid both copies.
Rows to_rows(const Flat& f) {
  Rows out(f.rows);
  for (std::size_t i = 0; i < f.rows; ++i) out[i].assign(f.row(i), f.row(i) + f.width);
  return out;
}

Flat from_rows(const Rows& rows, std::size_t width) {
  Flat f(rows.size(), width);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A result row of another width would shift or overrun the flat buffer, so it stops here.
    VL_ASSERT(rows[i].size() == width, "device rows differ from their width");
    std::copy(rows[i].begin(), rows[i].end(), f.row(i));
  }
  return f;
}

// The dense layer over flat rows: on the device when it is large enough,
// else the CPU kernel.
GeoStResult<Flat> dense_flat(const Flat& in, std::span<const double> weights, std::span<const double> biases,
                             std::size_t in_w, std::size_t out_w, const ComputeBackendSelection* backend) {
  // The spans may be longer than needed, but the input width must match exactly, since the kernel
  // steps through rows by in_w.
  VL_ASSERT(in.width == in_w && weights.size() >= in_w * out_w && biases.size() >= out_w,
            "dense layer parameters shorter than its widths");
  if (dense_layer_accelerated(in.rows, in_w, out_w, backend)) {
    const Rows out = VL_TRY(apply_dense_layer(to_rows(in), weights, biases, in_w, out_w, backend));
    return from_rows(out, out_w);
  }
  Flat out(in.rows, out_w);
  dense_cpu(in.v.data(), in.rows, in_w, weights.data(), biases.data(), out_w, out.v.data());
  return out;
}

GeoStResult<Flat> parameter_dense_flat(std::span<const double> params, std::uint64_t offset, const Flat& in,
                                       std::size_t in_w, std::size_t out_w, const ComputeBackendSelection* backend) {
  // A layer is stored as in_w * out_w weights followed by out_w biases. One from 8 to 32 units
  // takes 256 + 32 = 288 parameters.
  VL_ASSERT(offset + in_w * out_w + out_w <= params.size(), "dense layer range beyond the parameter vector");
  return dense_flat(in, params.subspan(offset, in_w * out_w), params.subspan(offset + in_w * out_w, out_w), in_w,
                    out_w, backend);
}

void layer_norm_row_cpu(std::span<const double> parameters, std::uint64_t offset, const double* x, std::size_t len,
                        double* y) {
  // The parameters are len scales followed by len shifts.
  VL_ASSERT(offset + 2 * len <= parameters.size(), "layer norm parameters beyond the vector");
  if (len == 0) return;
  double sum = -0.0;
  for (std::size_t k = 0; k < len; ++k) sum += x[k];
  const double mean = sum / static_cast<double>(len);
  double squares = -0.0;
  for (std::size_t k = 0; k < len; ++k) squares += (x[k] - mean) * (x[k] - mean);
  // Divides by the length, not by the length minus one. The 1e-5 keeps sd above zero, so a row of
  // equal values becomes just its shifts. The row 1, 3 has mean 2 and variance 1 and normalizes to
  // about -1 and 1.
  const double sd = std::sqrt(squares / static_cast<double>(len) + 1e-5);
  for (std::size_t k = 0; k < len; ++k) y[k] = (x[k] - mean) / sd * parameters[offset + k] + parameters[offset + len + k];
}

// The layer norm of a + b, row by row.
GeoStResult<Flat> add_and_norm(std::span<const double> params, std::uint64_t offset, Flat a, const Flat& b,
                               const ComputeBackendSelection* backend) {
  // a is taken by value and used as the buffer of the sum, so the caller's matrix stays intact. b
  // must have the same shape.
  for (std::size_t i = 0; i < a.v.size(); ++i) a.v[i] += b.v[i];
  if (offloads(backend, a.rows, a.width)) {
    const Rows out = VL_TRY(layer_norm_rows(params, offset, to_rows(a), backend));
    return from_rows(out, a.width);
  }
  Flat out(a.rows, a.width);
  for (std::size_t i = 0; i < a.rows; ++i) layer_norm_row_cpu(params, offset, a.row(i), a.width, out.row(i));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> attention_csr_offsets(std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t last = 0;
  // The last offset is the largest, so checking rows * columns covers them all. Two rows of three
  // give 0, 3, 6; a product that overflows or exceeds 32 bits gives nothing.
  if (__builtin_mul_overflow(rows, columns, &last) || last > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  std::vector<std::uint32_t> offsets(rows + 1);
  for (std::uint64_t i = 0; i <= rows; ++i) offsets[i] = static_cast<std::uint32_t>(i * columns);
  return offsets;
}

GeoStStatus attention_row_softmax(Rows& scores, double scale, const ComputeBackendSelection* backend) {
  // The backend path takes its column count from the first row, so all rows must be equally long
  // there. The CPU path handles each row by its own length.
  const std::uint64_t r = scores.size(), c = r == 0 ? 0 : scores[0].size();
  if (offloads(backend, r, c)) {
    const auto offsets = attention_csr_offsets(r, c);
    if (!offsets) return invalid_frame("attention matrix exceeds u32 CSR limits");
    std::vector<float> values;
    values.reserve(r * c);
    for (const auto& row : scores)
      for (double v : row) values.push_back(static_cast<float>(v * scale));
    const auto weights = accelerator::run_csr_row_softmax(*backend, *offsets, values);
    if (!weights) return std::unexpected(GeoStError::from_accelerator_error(weights.error()));
    std::size_t k = 0;
    for (auto& row : scores)
      for (double& v : row) {
        if (k == weights->size()) return {};
        v = static_cast<double>((*weights)[k++]);
      }
    return {};
  }
  for (auto& row : scores) softmax_row_cpu(row.data(), row.size(), scale);
  return {};
}

GeoStResult<Rows> layer_norm_rows(std::span<const double> parameters, std::uint64_t offset, const Rows& rows,
                                  const ComputeBackendSelection* backend) {
  const std::uint64_t n = rows.size(), w = n == 0 ? 0 : rows[0].size();
  if (offloads(backend, n, w)) {
    VL_ASSERT(offset + 2 * w <= parameters.size(), "layer norm parameters beyond the vector");
    std::vector<float> flat;
    flat.reserve(n * w);
    for (const auto& row : rows)
      for (double v : row) flat.push_back(static_cast<float>(v));
    // Scales and shifts are split into two f32 arrays in the order that layer_norm_row_cpu reads
    // them: w scales, then w shifts.
    std::vector<float> gamma(w), beta(w);
    for (std::uint64_t k = 0; k < w; ++k) {
      gamma[k] = static_cast<float>(parameters[offset + k]);
      beta[k] = static_cast<float>(parameters[offset + w + k]);
    }
    const auto out = accelerator::run_layer_norm(*backend, flat, n, w, gamma, beta);
    if (!out) return std::unexpected(GeoStError::from_accelerator_error(out.error()));
    Rows result;
    result.reserve((out->size() + w - 1) / w);
    for (std::size_t i = 0; i < out->size(); i += w)
      result.emplace_back(out->begin() + static_cast<std::ptrdiff_t>(i),
                          out->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(i + w, out->size())));
    return result;
  }
  // The CPU path stays in f64 and keeps each row's own length.
  Rows result(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    result[i].resize(rows[i].size());
    layer_norm_row_cpu(parameters, offset, rows[i].data(), rows[i].size(), result[i].data());
  }
  return result;
}

Rows add_rows(Rows a, const Rows& b) {
  // Where the shapes differ, the sum keeps only the part that both have, in rows and in columns.
  a.resize(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i].resize(std::min(a[i].size(), b[i].size()));
    for (std::size_t k = 0; k < a[i].size(); ++k) a[i][k] += b[i][k];
  }
  return a;
}

GeoStResult<Rows> encode_node_patches(const TrainableGraphTransformerState& state,
                                      std::span<const std::vector<double>> window, std::uint64_t node,
                                      const ComputeBackendSelection* backend) {
  const GraphTransformerParameterLayout layout = state.layout();
  const std::span<const double> params = state.parameters;
  const std::uint64_t H = state.hidden, A = state.attention_heads;
  const std::uint64_t P = patch_length(state.periodicity);
  VL_ASSERT(H >= 1, "frozen encoder needs a hidden width");
  // Block 32 holds the position rows, H numbers each, so its size gives their count. Patches
  // beyond it wrap around: with 10 rows, patch 12 reads row 2.
  const std::uint64_t n_pos = (layout.block(33) - layout.block(32)) / H;
  VL_ASSERT(n_pos >= 1, "frozen encoder needs a position row");
  // Whole patches only. With a patch length of 12, a window of 30 steps gives 2 patches, and the
  // last 6 steps are not read.
  const std::uint64_t n = window.size() / P;
  const double root_h = std::sqrt(static_cast<double>(H));
  const std::uint64_t embed = layout.block(34), positions = layout.block(32);

  Flat X(n, H);
  for (std::uint64_t p = 0; p < n; ++p)
    for (std::uint64_t h = 0; h < H; ++h) {
      // Block 34 holds P rows of H weights and then H biases, so the sum starts from the bias at P
      // * H + h.
      double acc = params[embed + P * H + h];
      for (std::uint64_t k = 0; k < P; ++k) {
        VL_ASSERT(node < window[p * P + k].size(), "window row shorter than the node");
        acc = acc + params[embed + k * H + h] * window[p * P + k][node];
      }
      acc = acc + params[positions + (p % n_pos) * H + h];
      // The factor sqrt(H) scales the whole sum, bias and position included.
      X.row(p)[h] = root_h * acc;
    }

  // R is one dense layer of H to H. F is one feed-forward pair, 4H * H + 4H plus 4H * H + H; with
  // H = 8 that is 288 + 264 = 552. They are the strides from one layer to the next.
  const std::uint64_t R = H * (H + 1), F = H * (8 * H + 5);
  // Stands in for the biases of products that have none. It must cover n outputs for the scores
  // and d, at most H, for the values.
  const std::vector<double> zeros(std::max(n, H), 0.0);
  Flat Qa, Kt, Va, S, Wt;
  for (std::uint64_t L = 0; L < 4; ++L) {
    const Flat Q = VL_TRY(parameter_dense_flat(params, layout.block(5) + L * R, X, H, H, backend));
    const Flat K = VL_TRY(parameter_dense_flat(params, layout.block(6) + L * R, X, H, H, backend));
    const Flat V = VL_TRY(parameter_dense_flat(params, layout.block(7) + L * R, X, H, H, backend));
    Flat concat(n, H);
    for (std::uint64_t a = 0; a < A; ++a) {
      // Bounds rounded down as in the taped pass, so the heads fill concat without gaps even when
      // A does not divide H.
      const std::uint64_t s = a * H / A, e = (a + 1) * H / A, d = e - s;
      // A head of no columns (more heads than units) writes nothing.
      if (d == 0) continue;
      // The head's columns are copied out because the kernels expect packed rows. The keys are
      // stored transposed, d by n, to serve as the weight matrix.
      Qa = Flat(n, d);
      Kt = Flat(d, n);
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t c = 0; c < d; ++c) {
          Qa.row(i)[c] = Q.row(i)[s + c];
          Kt.row(c)[i] = K.row(i)[s + c];
        }
      // S[i][j] = sum over c of Q[i][s + c] K[j][s + c]: the keys'
      // columns transposed are the weights.
      S = VL_TRY(dense_flat(Qa, Kt.v, std::span<const double>(zeros).first(n), d, n, backend));
      // Uses this head's own width, which can differ between heads when A does not divide H.
      const double scale = 1.0 / std::sqrt(static_cast<double>(d));
      // attention_row_softmax would also handle the CPU case; the split saves copying the scores
      // to nested rows and back.
      if (offloads(backend, n, n)) {
        Rows rows = to_rows(S);
        VL_TRY(attention_row_softmax(rows, scale, backend));
        S = from_rows(rows, n);
      } else {
        for (std::uint64_t i = 0; i < n; ++i) softmax_row_cpu(S.row(i), n, scale);
      }
      Va = Flat(n, d);
      for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t c = 0; c < d; ++c) Va.row(j)[c] = V.row(j)[s + c];
      if (dense_layer_accelerated(n, n, d, backend)) {
        const Flat O = VL_TRY(dense_flat(S, Va.v, std::span<const double>(zeros).first(d), n, d, backend));
        // Each output row goes into the head's own columns of concat, starting at s.
        for (std::uint64_t i = 0; i < n; ++i) std::copy(O.row(i), O.row(i) + d, concat.row(i) + s);
        continue;
      }
      // O[i][c] = sum over j of weight[i][j] V[j][s + c], j increasing:
      // computed as column c of the values times the transposed weights,
      // n outputs at a time instead of d.
      Wt = Flat(n, n);
      // Row j now holds the weights that all patches give to patch j, the layout dense_cpu expects
      // for its weight matrix.
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) Wt.row(j)[i] = S.row(i)[j];
      Flat Vt(d, n), Ot(d, n);
      for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t c = 0; c < d; ++c) Vt.row(c)[j] = Va.row(j)[c];
      // Each input row is one value column over the n patches, and each output row is that column
      // of the result for all patches. The copy below transposes it back into concat.
      dense_cpu(Vt.v.data(), d, n, Wt.v.data(), zeros.data(), n, Ot.v.data());
      for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t c = 0; c < d; ++c) concat.row(i)[s + c] = Ot.row(c)[i];
    }
    const Flat attn = VL_TRY(parameter_dense_flat(params, layout.block(37) + L * R, concat, H, H, backend));
    // Each layer has two norms of 2 * H parameters: the first follows attention, and the second, 2
    // * H further on, follows the feed-forward pair.
    const std::uint64_t norms = layout.block(36) + L * 4 * H;
    // X is passed as a copy and added to the attention output before the norm, so each layer
    // normalizes after its residual sum.
    const Flat Y = VL_TRY(add_and_norm(params, norms, X, attn, backend));
    const std::uint64_t ff = layout.block(35) + L * F;
    Flat F1 = VL_TRY(parameter_dense_flat(params, ff, Y, H, 4 * H, backend));
    // Rectifies in place. The negated test also turns NaN and negative zero into plain 0.
    for (double& v : F1.v)
      if (!(v > 0.0)) v = 0.0;
    // Skips the first layer's 4H * H weights and 4H biases to reach the second layer of the pair.
    const Flat F2 = VL_TRY(parameter_dense_flat(params, ff + 4 * H * H + 4 * H, F1, 4 * H, H, backend));
    X = VL_TRY(add_and_norm(params, norms + 2 * H, Y, F2, backend));
  }
  return to_rows(X);
}

void narrow_patch_representations(const std::vector<Rows>& encodings, std::uint64_t p, PatchRepresentations& out) {
  for (std::uint64_t n = 0; n < out.nodes; ++n) {
    VL_ASSERT(n < encodings.size() && p < encodings[n].size(), "patch representations beyond the encodings");
    const auto& row = encodings[n][p];
    // The buffer is ordered by patch, then node, then unit, while the encodings are ordered by
    // node first. With 3 nodes and 4 units, patch 1, node 2, unit 1 lands at (3 + 2) * 4 + 1 = 21.
    // out.values must already have its full size.
    for (std::uint64_t h = 0; h < out.hidden; ++h)
      out.values[(p * out.nodes + n) * out.hidden + h] = static_cast<float>(row[h]);
  }
}

GeoStResult<PatchRepresentations> encode_frozen_mst_patches(const TrainableGraphTransformerState& state,
                                                            std::span<const std::vector<double>> window,
                                                            const ComputeBackendSelection* backend) {
  const std::uint64_t N = state.nodes, H = state.hidden;
  VL_ASSERT(H >= 1, "frozen encoder needs a hidden width");
  // Each task encodes one node from the shared read-only state and window. The result keeps node
  // order, which narrow_patch_representations relies on when it indexes by n.
  auto encoded = parallel::try_map<Rows, GeoStError>(
      N, [&](std::size_t n) { return encode_node_patches(state, window, n, backend); });
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  PatchRepresentations out;
  // Must be the same division as in encode_node_patches, or the loop below would ask for patches
  // that were not encoded.
  out.patches = window.size() / patch_length(state.periodicity);
  out.nodes = N;
  out.hidden = H;
  out.values.assign(out.patches * N * H, 0.0f);
  for (std::uint64_t p = 0; p < out.patches; ++p) narrow_patch_representations(*encoded, p, out);
  return out;
}

PatchRepresentations encode_frozen_window_cpu(const TrainableGraphTransformerState& state, const Rows& history,
                                              std::uint64_t start, std::uint64_t lookback) {
  VL_ASSERT(start + lookback <= history.size(), "frozen window beyond the history");
  // Without a backend, offloads answers no for each step. The span views the history in place, so
  // no rows are copied.
  auto out = encode_frozen_mst_patches(state, std::span<const std::vector<double>>(history).subspan(start, lookback),
                                       nullptr);
  VL_ASSERT(out.has_value(), "CPU frozen LSTTN transformer is infallible");
  return std::move(*out);
}

}  // namespace venlora::geo_st

#undef VENLORA_WIDE_ENCODER
