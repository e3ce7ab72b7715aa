#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/gram.hpp"
#include "accelerator/routing/range.hpp"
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
constexpr std::size_t kConstantFeature = kTemporalConstantFeature;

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

// The mean of `count` values `at(i)`, with one correcting pass over what the
// first leaves, so that values far from zero centre to a mean of zero.
template <class At>
double corrected_mean(std::size_t count, At at) {
  const double n = static_cast<double>(count);
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += at(i);
  const double mean = sum / n;
  double rest = 0.0;
  for (std::size_t i = 0; i < count; ++i) rest += at(i) - mean;
  return mean + rest / n;
}

// One entity's ridge problem, (XᵀX / v + 0.0001 I) b = Xᵀy / v with the
// constant's coefficient penalised as every other's, solved on the value
// features centred over the windows. Every value feature carries the
// panel's level beside the constant, so the uncentred Gram matrix loses
// their variation to cancellation far from zero. With z̄ the value
// features' means, Zc the centred ones and B = ZcᵀZc / v + 0.0001 I, the
// penalised constant leaves B + μ z̄z̄ᵀ and Zcᵀyc / v + μ ȳ z̄ for the value
// coefficients, μ = 0.0001 W / (W + 0.0001 v); that rank-one term is taken
// by Sherman-Morrison, so only B, which the level does not touch, is
// solved. The constant's coefficient is then W (ȳ - z̄ᵀb) / (W + 0.0001 v).
struct CentredRidge {
  Matrix64 gram;               // B over the value features
  std::vector<double> means;   // z̄
  std::vector<double> spread;  // B⁻¹ z̄
  double mu = 0.0;
  double stiffness = 1.0;      // 1 + μ z̄ᵀB⁻¹z̄
  double constant_scale = 0.0; // W / (W + 0.0001 v)
};

// The value features' index in the feature row.
std::size_t value_feature(std::size_t i) { return i < kConstantFeature ? i : i + 1; }

// B is given as ZcᵀZc, undivided.
void settle_centred_ridge(CentredRidge& r, std::size_t windows, double variance) {
  const std::size_t n = r.gram.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (double& g : r.gram[i]) g /= variance;
    r.gram[i][i] += kRidgeFraction;
  }
  const double w = static_cast<double>(windows);
  const double penalty = kRidgeFraction * variance;
  r.mu = kRidgeFraction * w / (w + penalty);
  r.constant_scale = w / (w + penalty);
  r.spread = solve_ridge_system(r.gram, r.means);
  double zq = 0.0;
  for (std::size_t i = 0; i < n; ++i) zq += r.means[i] * r.spread[i];
  r.stiffness = 1.0 + r.mu * zq;
}

// The decoder of one step from Zcᵀyc (undivided) and the target's mean.
std::vector<double> centred_ridge_decoder(const CentredRidge& r, std::vector<double> rhs, double target_mean,
                                          double variance) {
  const std::size_t n = r.gram.size();
  for (double& v : rhs) v /= variance;
  const std::vector<double> p = solve_ridge_system(r.gram, std::move(rhs));
  double d = target_mean;
  for (std::size_t i = 0; i < n; ++i) d -= r.means[i] * p[i];
  // ȳ - z̄ᵀb = d / stiffness, without the cancellation of z̄ᵀb against ȳ.
  const double step = r.mu * d / r.stiffness;
  std::vector<double> beta(n + 1);
  for (std::size_t i = 0; i < n; ++i) beta[value_feature(i)] = p[i] + r.spread[i] * step;
  beta[kConstantFeature] = r.constant_scale * d / r.stiffness;
  return beta;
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
  const std::size_t V = F - 1;  // the value features
  Matrix64 x(W, std::vector<double>(F));
  Matrix64 centred(W, std::vector<double>(V));
  std::vector<double> series, targets(W);
  CentredRidge ridge;
  std::vector<double> rhs(V);
  std::vector<std::vector<float>> xt;
  std::vector<float> x_flat, y_flat;
  const std::vector<float> zero_v(V, 0.0f), zero_h(H, 0.0f);
  for (std::size_t e = 0; e < E; ++e) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    entity_features(panel, e, L, W, means, mean_pooled, a.attention_queries, a.attention_keys, x, series);
    ridge.means.resize(V);
    for (std::size_t i = 0; i < V; ++i) {
      const std::size_t l = value_feature(i);
      ridge.means[i] = corrected_mean(W, [&](std::size_t w) { return x[w][l]; });
      for (std::size_t w = 0; w < W; ++w) centred[w][i] = x[w][l] - ridge.means[i];
    }
    auto target_of = [&](std::size_t k) {
      return [&, k](std::size_t w) { return panel[w + L + k][e]; };
    };
    // The Gram matrix is the same for every step: accumulated once, in
    // window order, and copied into each step's solve.
    auto fit_in_double = [&] {
      ridge.gram.assign(V, std::vector<double>(V, 0.0));
      for (std::size_t w = 0; w < W; ++w) {
        const std::vector<double>& cw = centred[w];
        for (std::size_t l = 0; l < V; ++l) {
          const double cl = cw[l];
          double* g = ridge.gram[l].data();
          for (std::size_t m = l; m < V; ++m) g[m] += cl * cw[m];
        }
      }
      for (std::size_t l = 0; l < V; ++l)
        for (std::size_t m = 0; m < l; ++m) ridge.gram[l][m] = ridge.gram[m][l];
      settle_centred_ridge(ridge, W, variance);
      for (std::size_t k = 0; k < H; ++k) {
        double target_sum = 0.0;
        for (std::size_t w = 0; w < W; ++w) target_sum += panel[w + L + k][e];
        const double target_mean = corrected_mean(W, target_of(k));
        std::ranges::fill(rhs, 0.0);
        for (std::size_t w = 0; w < W; ++w) {
          const double y = panel[w + L + k][e] - target_mean;
          for (std::size_t l = 0; l < V; ++l) rhs[l] += centred[w][l] * y;
        }
        a.decoder_weights[k][e] = centred_ridge_decoder(ridge, rhs, target_mean, variance);
        a.intercepts[k][e] = target_sum / static_cast<double>(W);
      }
    };
    if (on_cpu) {
      fit_in_double();
    } else {
      // The device takes the centred products, in single precision; values
      // beyond its range go scaled by one power of two, which the products
      // carry back squared.
      std::vector<double> target_means(H);
      for (std::size_t k = 0; k < H; ++k) target_means[k] = corrected_mean(W, target_of(k));
      double largest = 0.0;
      for (std::size_t w = 0; w < W; ++w) {
        largest = std::max(largest, accelerator::largest_finite_magnitude(centred[w]));
        for (std::size_t k = 0; k < H; ++k) largest = std::max(largest, std::fabs(panel[w + L + k][e] - target_means[k]));
      }
      const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::product);
      xt.assign(V, std::vector<float>(W));
      x_flat.resize(W * V);
      y_flat.resize(W * H);
      for (std::size_t w = 0; w < W; ++w) {
        for (std::size_t l = 0; l < V; ++l) {
          const float v = static_cast<float>(std::ldexp(centred[w][l], -exponent));
          xt[l][w] = v;
          x_flat[w * V + l] = v;
        }
        for (std::size_t k = 0; k < H; ++k)
          y_flat[w * H + k] = static_cast<float>(std::ldexp(panel[w + L + k][e] - target_means[k], -exponent));
      }
      auto g32 = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, x_flat, zero_v)));
      auto r32 = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, xt, y_flat, zero_h)));
      ridge.gram.assign(V, std::vector<double>(V));
      for (std::size_t l = 0; l < V; ++l)
        for (std::size_t m = 0; m < V; ++m) ridge.gram[l][m] = std::ldexp(static_cast<double>(g32[l][m]), 2 * exponent);
      // The system solved is the Gram over the variance plus the ridge; where
      // single precision's rounding of it no longer holds the solution, the
      // entity's products are summed again in double.
      std::vector<double> system(V * V);
      for (std::size_t l = 0; l < V; ++l)
        for (std::size_t m = 0; m < V; ++m)
          system[l * V + m] = ridge.gram[l][m] / variance + (l == m ? kRidgeFraction : 0.0);
      if (!accelerator::single_precision_gram_holds(system, V, W)) {
        fit_in_double();
      } else {
        settle_centred_ridge(ridge, W, variance);
        for (std::size_t k = 0; k < H; ++k) {
          for (std::size_t l = 0; l < V; ++l) rhs[l] = std::ldexp(static_cast<double>(r32[l][k]), 2 * exponent);
          a.decoder_weights[k][e] = centred_ridge_decoder(ridge, rhs, target_means[k], variance);
          double target_sum = 0.0;
          for (std::size_t w = 0; w < W; ++w) target_sum += panel[w + L + k][e];
          a.intercepts[k][e] = target_sum / static_cast<double>(W);
        }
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
