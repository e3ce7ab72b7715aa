// The frozen masked-subseries encoder outside the tape: patch tokens and
// four post-norm transformer layers per node in f64, with the dense layers,
// the attention softmax and the layer norms offloaded when they are large.
#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/training/training.hpp"
#include "geo_st/graph/dense.hpp"
#include "geo_st/transformer/lsttn.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_st {

namespace {

bool offloads(const ComputeBackendSelection* backend, std::uint64_t rows, std::uint64_t width) {
  if (backend == nullptr || selects_cpu(*backend)) return false;
  std::uint64_t work = 0;
  if (__builtin_mul_overflow(rows, width, &work)) work = std::numeric_limits<std::uint64_t>::max();
  return work >= kFrozenEncoderOffload;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> attention_csr_offsets(std::uint64_t rows, std::uint64_t columns) {
  std::uint64_t last = 0;
  if (__builtin_mul_overflow(rows, columns, &last) || last > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  std::vector<std::uint32_t> offsets(rows + 1);
  for (std::uint64_t i = 0; i <= rows; ++i) offsets[i] = static_cast<std::uint32_t>(i * columns);
  return offsets;
}

GeoStStatus attention_row_softmax(Rows& scores, double scale, const ComputeBackendSelection* backend) {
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
  for (auto& row : scores) {
    if (row.empty()) continue;
    double m = -std::numeric_limits<double>::infinity();
    for (double v : row)
      if (!std::isnan(v) && v > m) m = v;
    const double shift = m * scale;
    double sum = -0.0;
    for (double& v : row) {
      v = std::exp(v * scale - shift);
      sum += v;
    }
    if (!(sum > 1e-12)) sum = 1e-12;
    for (double& v : row) v /= sum;
  }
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
  Rows result(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& row = rows[i];
    const std::size_t len = row.size();
    VL_ASSERT(offset + 2 * len <= parameters.size(), "layer norm parameters beyond the vector");
    if (len == 0) continue;
    double sum = -0.0;
    for (double v : row) sum += v;
    const double mean = sum / static_cast<double>(len);
    double squares = -0.0;
    for (double v : row) squares += (v - mean) * (v - mean);
    const double sd = std::sqrt(squares / static_cast<double>(len) + 1e-5);
    result[i].resize(len);
    for (std::size_t k = 0; k < len; ++k)
      result[i][k] = (row[k] - mean) / sd * parameters[offset + k] + parameters[offset + len + k];
  }
  return result;
}

Rows add_rows(Rows a, const Rows& b) {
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
  const std::uint64_t n_pos = (layout.block(33) - layout.block(32)) / H;
  VL_ASSERT(n_pos >= 1, "frozen encoder needs a position row");
  const std::uint64_t n = window.size() / P;
  const double root_h = std::sqrt(static_cast<double>(H));
  const std::uint64_t embed = layout.block(34), positions = layout.block(32);

  Rows X(n, std::vector<double>(H));
  for (std::uint64_t p = 0; p < n; ++p)
    for (std::uint64_t h = 0; h < H; ++h) {
      double acc = params[embed + P * H + h];
      for (std::uint64_t k = 0; k < P; ++k) {
        VL_ASSERT(node < window[p * P + k].size(), "window row shorter than the node");
        acc = acc + params[embed + k * H + h] * window[p * P + k][node];
      }
      acc = acc + params[positions + (p % n_pos) * H + h];
      X[p][h] = root_h * acc;
    }

  const std::uint64_t R = H * (H + 1), F = H * (8 * H + 5);
  std::vector<double> zeros(std::max(n, H), 0.0);
  for (std::uint64_t L = 0; L < 4; ++L) {
    const Rows Q = VL_TRY(apply_parameter_dense_layer(params, layout.block(5) + L * R, X, H, H, backend));
    const Rows K = VL_TRY(apply_parameter_dense_layer(params, layout.block(6) + L * R, X, H, H, backend));
    const Rows V = VL_TRY(apply_parameter_dense_layer(params, layout.block(7) + L * R, X, H, H, backend));
    Rows concat(n, std::vector<double>(H, 0.0));
    for (std::uint64_t a = 0; a < A; ++a) {
      const std::uint64_t s = a * H / A, e = (a + 1) * H / A, d = e - s;
      // A head of no columns (more heads than units) writes nothing.
      if (d == 0) continue;
      Rows Qa(n);
      for (std::uint64_t i = 0; i < n; ++i) Qa[i].assign(Q[i].begin() + s, Q[i].begin() + e);
      std::vector<double> Kt(d * n);
      for (std::uint64_t c = 0; c < d; ++c)
        for (std::uint64_t j = 0; j < n; ++j) Kt[c * n + j] = K[j][s + c];
      Rows S = VL_TRY(apply_dense_layer(Qa, Kt, std::span<const double>(zeros).first(n), d, n, backend));
      const double scale = 1.0 / std::sqrt(static_cast<double>(d));
      VL_TRY(attention_row_softmax(S, scale, backend));
      std::vector<double> Va(n * d);
      for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t c = 0; c < d; ++c) Va[j * d + c] = V[j][s + c];
      const Rows O = VL_TRY(apply_dense_layer(S, Va, std::span<const double>(zeros).first(d), n, d, backend));
      for (std::uint64_t i = 0; i < n; ++i) {
        VL_ASSERT(O[i].size() == d, "attention head output differs from its width");
        std::copy(O[i].begin(), O[i].end(), concat[i].begin() + s);
      }
    }
    const Rows attn = VL_TRY(apply_parameter_dense_layer(params, layout.block(37) + L * R, concat, H, H, backend));
    const std::uint64_t norms = layout.block(36) + L * 4 * H;
    const Rows Y = VL_TRY(layer_norm_rows(params, norms, add_rows(X, attn), backend));
    const std::uint64_t ff = layout.block(35) + L * F;
    Rows F1 = VL_TRY(apply_parameter_dense_layer(params, ff, Y, H, 4 * H, backend));
    for (auto& row : F1)
      for (double& v : row)
        if (!(v > 0.0)) v = 0.0;
    const Rows F2 = VL_TRY(apply_parameter_dense_layer(params, ff + 4 * H * H + 4 * H, F1, 4 * H, H, backend));
    X = VL_TRY(layer_norm_rows(params, norms + 2 * H, add_rows(Y, F2), backend));
  }
  return X;
}

void narrow_patch_representations(const std::vector<Rows>& encodings, std::uint64_t p, PatchRepresentations& out) {
  for (std::uint64_t n = 0; n < out.nodes; ++n) {
    VL_ASSERT(n < encodings.size() && p < encodings[n].size(), "patch representations beyond the encodings");
    const auto& row = encodings[n][p];
    for (std::uint64_t h = 0; h < out.hidden; ++h)
      out.values[(p * out.nodes + n) * out.hidden + h] = static_cast<float>(row[h]);
  }
}

GeoStResult<PatchRepresentations> encode_frozen_mst_patches(const TrainableGraphTransformerState& state,
                                                            std::span<const std::vector<double>> window,
                                                            const ComputeBackendSelection* backend) {
  const std::uint64_t N = state.nodes, H = state.hidden;
  VL_ASSERT(H >= 1, "frozen encoder needs a hidden width");
  auto encoded = parallel::try_map<Rows, GeoStError>(
      N, [&](std::size_t n) { return encode_node_patches(state, window, n, backend); });
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  PatchRepresentations out;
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
  auto out = encode_frozen_mst_patches(state, std::span<const std::vector<double>>(history).subspan(start, lookback),
                                       nullptr);
  VL_ASSERT(out.has_value(), "CPU frozen LSTTN transformer is infallible");
  return std::move(*out);
}

}  // namespace venlora::geo_st
