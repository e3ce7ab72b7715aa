/*
 * Turns a window of panel rows into the feature row of one entity. Each head pools a series over
 * time with softmax weights, once for the entity's own values and once for the mean across
 * entities. The mean series is computed first, then pooled, and both can be shared by the entities
 * of a window.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "neural/deep/temporal_entity/model.hpp"
#include "support/linalg/gauss_jordan.hpp"

namespace venlora::neural::deep {

// A lookback of 1 gives 2 heads, 4 gives 4 and 30 gives 6; a feature row then has 2 * heads + 3
// entries.
std::uint64_t temporal_attention_heads(std::uint64_t lookback) { return std::min<std::uint64_t>(std::max<std::uint64_t>(lookback, 2), 6); }

// With q and k all zero the scores are equal and the result is the plain mean: z = 1, 3 gives 2.
double attention_pooled_value(std::span<const double> z, std::span<const double> q, std::span<const double> k) {
  const std::size_t n = std::min({q.size(), z.size(), k.size()});
  if (n == 0) return 0.0;
  // At most one lookback of scores: a window is short.
  std::vector<double> s(n);
  double m = -std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < n; ++t) {
    s[t] = std::tanh(q[t] * z[t] + k[t]);
    if (s[t] > m) m = s[t];  // NaN scores never win
  }
  double sum = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    // Subtracting the largest score makes its term exp(0) = 1. Tanh scores differ by at most 2, so
    // no finite score's term falls below about 0.135.
    s[t] = std::exp(s[t] - m);
    sum += s[t];
  }
  const double norm = std::max(sum, 1e-12);
  double out = 0.0;
  for (std::size_t t = 0; t < n; ++t) out += (s[t] / norm) * z[t];
  return out;
}

// The window must hold at least one row, and the first row's width divides the sum of each row.
std::vector<double> temporal_mean_series(std::span<const std::vector<double>* const> window) {
  std::vector<double> m(window.size());
  const auto width = static_cast<double>(window[0]->size());
  for (std::size_t t = 0; t < window.size(); ++t) {
    double sum = 0.0;
    for (double v : *window[t]) sum += v;
    m[t] = sum / width;
  }
  return m;
}

std::vector<double> temporal_mean_pooled(std::span<const double> means, const Matrix64& queries, const Matrix64& keys) {
  std::vector<double> out(queries.size());
  for (std::size_t j = 0; j < queries.size(); ++j) out[j] = attention_pooled_value(means, queries[j], keys[j]);
  return out;
}

// Decoder weights are matched to features by position, so this order must stay that of
// entity_features in the fit, with the constant 1.0 at index 2.
std::vector<double> temporal_entity_features(std::span<const std::vector<double>* const> window, std::size_t e,
                                             std::span<const double> means, std::span<const double> mean_pooled,
                                             const Matrix64& queries, const Matrix64& keys) {
  const std::size_t n = window.size();
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = (*window[t])[e];
  std::vector<double> out;
  out.reserve(2 * queries.size() + 3);
  out.push_back(x[n - 1]);
  out.push_back(means[n - 1]);
  out.push_back(1.0);
  for (std::size_t j = 0; j < queries.size(); ++j) {
    out.push_back(attention_pooled_value(x, queries[j], keys[j]));
    out.push_back(mean_pooled[j]);
  }
  return out;
}

// Recomputes the mean series and its pooling at each call; for several entities of one window the
// other overload avoids that.
std::vector<double> temporal_entity_features(std::span<const std::vector<double>* const> window, std::size_t e,
                                             const Matrix64& queries, const Matrix64& keys) {
  const auto means = temporal_mean_series(window);
  return temporal_entity_features(window, e, means, temporal_mean_pooled(means, queries, keys), queries, keys);
}

// Both arguments are taken by value, so the fit can solve the same Gram matrix again for each
// step.
std::vector<double> solve_ridge_system(Matrix64 a, std::vector<double> b) {
  return linalg::solve_gauss_jordan(std::move(a), std::move(b), {.skip_multipliers_below = 1e-12});
}

}  // namespace venlora::neural::deep
