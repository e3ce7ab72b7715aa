#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "neural/deep/finite.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/temporal_entity/model.hpp"
#include "support/cancel.hpp"
#include "support/random.hpp"

namespace venlora::neural::deep {

namespace {

// The ridge is this fraction of the panel's variance v, so that it weighs
// the same against the value features' Gram entries at every scale of the
// values (an absolute one swamps them when the values are small). The
// system is solved divided by v, (G / v + 0.0001 I) b = r / v, which has
// the same solution and keeps the solver's absolute pivot threshold of
// 1e-12 below its pivots however small the values are.
constexpr double kRidgeFraction = 0.0001;

// The population variance of every value of the panel, 1 when it is 0 or
// does not fit in a double.
double panel_variance(const Matrix64& panel) {
  double sum = 0.0, count = 0.0;
  for (const auto& row : panel)
    for (double v : row) {
      sum += v;
      count += 1.0;
    }
  const double mean = sum / count;
  double squares = 0.0;
  for (const auto& row : panel)
    for (double v : row) squares += (v - mean) * (v - mean);
  const double variance = squares / count;
  return variance > 0.0 && std::isfinite(variance) ? variance : 1.0;
}

NeuralStatus check_panel(const Matrix64& panel) {
  if (panel.empty() || panel[0].empty()) return neural_error("panel matrix must be non-empty");
  const std::size_t width = panel[0].size();
  for (const auto& row : panel) {
    bool ok = row.size() == width;
    for (double v : row) ok = ok && std::isfinite(v);
    if (!ok) return neural_error("panel rows must be finite and have the same width");
  }
  return {};
}

// The features of every window of one entity, W rows of 2h + 3. The mean
// series and its pooled values are the same for every entity, so they come
// in precomputed (`means` per panel row, `mean_pooled` per window and head);
// the arithmetic is that of temporal_entity_features.
void entity_features(const Matrix64& panel, std::size_t e, std::size_t lookback, std::size_t windows,
                     const std::vector<double>& means, const Matrix64& mean_pooled, const Matrix64& queries,
                     const Matrix64& keys, Matrix64& x, std::vector<double>& series) {
  series.resize(panel.size());
  for (std::size_t t = 0; t < panel.size(); ++t) series[t] = panel[t][e];
  const std::size_t heads = queries.size();
  for (std::size_t w = 0; w < windows; ++w) {
    std::vector<double>& row = x[w];
    const std::span<const double> z(series.data() + w, lookback);
    row[0] = z[lookback - 1];
    row[1] = means[w + lookback - 1];
    row[2] = 1.0;
    for (std::size_t j = 0; j < heads; ++j) {
      row[3 + 2 * j] = attention_pooled_value(z, queries[j], keys[j]);
      row[4 + 2 * j] = mean_pooled[w][j];
    }
  }
}

NeuralStatus check_finite_temporal(const DeepTemporalEntityArtifact& a) {
  VL_CHECK(check_finite_member("attention_queries", a.attention_queries));
  VL_CHECK(check_finite_member("attention_keys", a.attention_keys));
  for (const auto& step : a.decoder_weights) VL_CHECK(check_finite_member("decoder_weights", step));
  VL_CHECK(check_finite_member("intercepts", a.intercepts));
  VL_CHECK(check_finite_member("residual_scales", a.residual_scales));
  return check_finite_member("last_window", a.last_window);
}

}  // namespace

NeuralResult<DeepTemporalEntityArtifact> fit_temporal_entity_transformer(const Matrix64& panel,
                                                                         std::uint64_t lookback,
                                                                         std::uint64_t horizon,
                                                                         std::optional<std::string_view> backend) {
  auto selection = VL_TRY(
      from_accelerator(accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense)));
  VL_CHECK(check_panel(panel));
  if (lookback == 0 || horizon == 0) return neural_error("lookback and horizon must be positive");
  const std::uint64_t rows = panel.size();
  if (rows <= lookback) return neural_error("panel history must exceed lookback");
  // rows - lookback cannot wrap here, lookback + horizon could.
  if (rows - lookback <= horizon) return neural_error("panel history must exceed lookback plus horizon");
  const std::size_t L = lookback, H = horizon, E = panel[0].size();
  const std::size_t W = rows - L - H + 1;
  const std::size_t heads = temporal_attention_heads(lookback);
  const std::size_t F = 2 * heads + 3;

  DeepTemporalEntityArtifact a;
  a.model_class = "TemporalEntityTransformer";
  a.model_version = "1";
  a.lookback = L;
  a.horizon = H;
  a.entity_count = E;
  a.attention_heads = heads;
  std::uint64_t state = kTemporalQuerySeed;
  a.attention_queries = draw_uniform_rows(heads, L, state, 1.0 / std::sqrt(static_cast<double>(L)));
  state = kTemporalKeySeed;
  a.attention_keys = draw_uniform_rows(heads, L, state, 1.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(L, 1))));
  a.decoder_weights.assign(H, Matrix64(E, std::vector<double>(F, 0.0)));
  a.intercepts.assign(H, std::vector<double>(E, 0.0));
  a.residual_scales.assign(E, 0.0);

  std::vector<double> means(rows);
  for (std::size_t t = 0; t < rows; ++t) {
    double sum = 0.0;
    for (double v : panel[t]) sum += v;
    means[t] = sum / static_cast<double>(E);
  }
  Matrix64 mean_pooled(W, std::vector<double>(heads));
  for (std::size_t w = 0; w < W; ++w)
    for (std::size_t j = 0; j < heads; ++j)
      mean_pooled[w][j] = attention_pooled_value(std::span<const double>(means.data() + w, L), a.attention_queries[j],
                                                 a.attention_keys[j]);

  const double variance = panel_variance(panel);
  const bool on_cpu = selection.selected == "cpu";
  Matrix64 x(W, std::vector<double>(F));
  std::vector<double> series;
  Matrix64 gram(F, std::vector<double>(F));
  std::vector<double> rhs(F);
  std::vector<std::vector<float>> xt;
  std::vector<float> x_flat, y_flat;
  const std::vector<float> zero_f(F, 0.0f), zero_h(H, 0.0f);
  for (std::size_t e = 0; e < E; ++e) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    entity_features(panel, e, L, W, means, mean_pooled, a.attention_queries, a.attention_keys, x, series);
    if (on_cpu) {
      // The Gram matrix is the same for every step: accumulated once, in
      // window order, and copied into each step's solve.
      for (auto& row : gram) std::ranges::fill(row, 0.0);
      for (std::size_t w = 0; w < W; ++w) {
        const std::vector<double>& xw = x[w];
        for (std::size_t l = 0; l < F; ++l) {
          const double xl = xw[l];
          double* g = gram[l].data();
          for (std::size_t m = l; m < F; ++m) g[m] += xl * xw[m];
        }
      }
      for (std::size_t l = 0; l < F; ++l) {
        for (std::size_t m = l; m < F; ++m) gram[l][m] /= variance;
        for (std::size_t m = 0; m < l; ++m) gram[l][m] = gram[m][l];
        gram[l][l] += kRidgeFraction;
      }
      for (std::size_t k = 0; k < H; ++k) {
        std::ranges::fill(rhs, 0.0);
        double target_sum = 0.0;
        for (std::size_t w = 0; w < W; ++w) {
          const double y = panel[w + L + k][e];
          for (std::size_t l = 0; l < F; ++l) rhs[l] += x[w][l] * y;
          target_sum += y;
        }
        for (double& r : rhs) r /= variance;
        a.decoder_weights[k][e] = solve_ridge_system(gram, rhs);
        a.intercepts[k][e] = target_sum / static_cast<double>(W);
      }
    } else {
      xt.assign(F, std::vector<float>(W));
      x_flat.resize(W * F);
      y_flat.resize(W * H);
      for (std::size_t w = 0; w < W; ++w) {
        for (std::size_t l = 0; l < F; ++l) {
          xt[l][w] = static_cast<float>(x[w][l]);
          x_flat[w * F + l] = static_cast<float>(x[w][l]);
        }
        for (std::size_t k = 0; k < H; ++k) y_flat[w * H + k] = static_cast<float>(panel[w + L + k][e]);
      }
      auto g32 = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, x_flat, zero_f)));
      auto r32 = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, y_flat, zero_h)));
      for (std::size_t l = 0; l < F; ++l) {
        for (std::size_t m = 0; m < F; ++m) gram[l][m] = static_cast<double>(g32[l][m]) / variance;
        gram[l][l] += kRidgeFraction;
      }
      for (std::size_t k = 0; k < H; ++k) {
        for (std::size_t l = 0; l < F; ++l) rhs[l] = static_cast<double>(r32[l][k]) / variance;
        a.decoder_weights[k][e] = solve_ridge_system(gram, rhs);
        double target_sum = 0.0;
        for (std::size_t w = 0; w < W; ++w) target_sum += panel[w + L + k][e];
        a.intercepts[k][e] = target_sum / static_cast<double>(W);
      }
    }
    // One-step-ahead in-sample error of the first step's decoder, without
    // the stored intercept (the decoder holds its own through feature 1.0).
    const std::vector<double>& beta = a.decoder_weights[0][e];
    double sq = 0.0;
    for (std::size_t w = 0; w < W; ++w) {
      double dot = 0.0;
      for (std::size_t j = 0; j < std::min(beta.size(), F); ++j) dot += beta[j] * x[w][j];
      const double r = panel[w + L][e] - dot;
      sq += r * r;
    }
    a.residual_scales[e] = std::sqrt(sq / static_cast<double>(std::max<std::size_t>(W, 1)));
  }
  a.last_window.assign(panel.end() - static_cast<std::ptrdiff_t>(L), panel.end());
  a.schema_hash = build_schema_hash("temporal_entity", E);
  a.backend = std::move(selection);
  return a;
}

NeuralResult<std::string> fit_temporal_entity_json(const Matrix64& panel, std::uint64_t lookback,
                                                   std::uint64_t horizon, std::optional<std::string_view> backend) {
  auto artifact = VL_TRY(fit_temporal_entity_transformer(panel, lookback, horizon, backend));
  VL_CHECK(check_finite_temporal(artifact));
  return write_temporal_entity_json(artifact);
}

}  // namespace venlora::neural::deep
