/*
 * Implements the numeric core shared by the loss types: weighted means and quantiles, node losses
 * over selected rows, and the dispatch from a LossConfig to its active alternative. Node losses
 * first fetch the values and weights of the node's rows, then find a centre, then sum weighted
 * deviations from it. Empty nodes and zero total weight give 0 instead of a division by zero.
 * Input errors are returned as messages by the validating entry points, while row indices are
 * guarded by assertions.
 */
#include "core/loss/loss.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// IEEE total order key of a double: -0 sorts before +0.
inline bool total_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  // Equal values reach this point, and only the sign of zero can still separate them. The one
  // caller drops NaN beforehand.
  return std::signbit(a) && !std::signbit(b);
}

// Appends to `v` and `w`, so both must arrive empty; gather_rows further down overwrites its
// buffers instead.
void gather(std::span<const double> values, std::span<const double> weights, std::span<const std::uint64_t> rows,
            std::vector<double>& v, std::vector<double>& w) {
  v.reserve(rows.size());
  w.reserve(rows.size());
  for (std::uint64_t r : rows) {
    VL_ASSERT(r < values.size() && r < weights.size(), "node row outside values or weights");
    v.push_back(values[r]);
    w.push_back(weights[r]);
  }
}

Result<void, std::string> check_weights(std::span<const double> weights, std::size_t n) {
  if (weights.size() != n)
    return std::unexpected("objective weight length " + std::to_string(weights.size()) + " does not match " +
                           std::to_string(n) + " targets");
  // Zero weights pass, even if all of them are zero; weighted_mean and weighted_quantile then
  // answer 0.
  for (double w : weights)
    if (!std::isfinite(w) || w < 0.0) return std::unexpected(std::string("objective weights must be finite and non-negative"));
  return {};
}

Result<void, std::string> check_targets(std::span<const double> targets) {
  for (double y : targets)
    if (!std::isfinite(y)) return std::unexpected(std::string("objective targets must be finite"));
  return {};
}

}  // namespace

// For y {1, 4} and w {1, 2} this is (1 + 8) / 3 = 3. Both spans should have the same length, since
// the divisor sums every weight.
double weighted_mean(std::span<const double> y, std::optional<std::span<const double>> w) {
  if (!w) {
    if (y.empty()) return 0.0;
    double s = 0.0;
    for (double v : y) s += v;
    return s / static_cast<double>(y.size());
  }
  double total = 0.0;
  for (double v : *w) total += v;
  if (total == 0.0) return 0.0;
  double s = 0.0;
  std::size_t n = std::min(y.size(), w->size());
  for (std::size_t i = 0; i < n; ++i) s += y[i] * (*w)[i];
  return s / total;
}

// Returns an actual input value, without interpolation: the first in sorted order whose running
// weight reaches alpha times the total. Values {3, 1, 2} with weights {1, 1, 2} and alpha 0.5 have
// target 2; the running sum is 1 at value 1 and 3 at value 2, so the result is 2.
double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha) {
  if (values.empty()) return 0.0;
  std::size_t n = std::min(values.size(), weights.size());
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = values[i], w = weights[i];
    // Zero-weight entries must go: with alpha 0 the target is 0, and the first pair is returned
    // whatever its weight.
    if (std::isfinite(v) && std::isfinite(w) && w > 0.0) pairs.emplace_back(v, w);
  }
  if (pairs.empty()) return 0.0;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  double total = 0.0;
  for (const auto& p : pairs) total += p.second;
  double target = std::min(std::max(alpha, 0.0), 1.0) * total;
  double running = 0.0;
  for (const auto& p : pairs) {
    running += p.second;
    if (running >= target) return p.first;
  }
  // Rounding kept the running sum below the target: the last given value.
  return values.back();
}

double pinball_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows, double alpha) {
  if (rows.empty()) return 0.0;
  std::vector<double> v, w;
  gather(values, weights, rows, v, w);
  // A weighted alpha-quantile minimises the weighted pinball loss, so this is the loss of the best
  // constant leaf.
  double q = weighted_quantile(v, w, alpha);
  double loss = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) loss += pinball_term(v[i] - q, alpha) * w[i];
  return loss;
}

double absolute_node_loss(std::span<const double> values, std::span<const double> weights,
                          std::span<const std::uint64_t> rows) {
  if (rows.empty()) return 0.0;
  std::vector<double> v, w;
  gather(values, weights, rows, v, w);
  double q = weighted_quantile(v, w, 0.5);
  double loss = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) loss += std::fabs(v[i] - q) * w[i];
  return loss;
}

// Indexes `w` by the length of `y`, so `w` must be at least as long.
double gathered_squared_loss(std::span<const double> y, std::span<const double> w) {
  double sw = 0.0;
  for (double v : w) sw += v;
  if (sw <= 0.0) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) s += y[i] * w[i];
  double m = s / sw, loss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    double d = y[i] - m;
    loss += d * d * w[i];
  }
  return loss;
}

double gathered_shrunk_mean(std::span<const double> y, std::span<const double> w, double lambda) {
  double sw = 0.0, swy = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sw += w[i];
    swy += w[i] * y[i];
  }
  return shrunk_mean(sw, swy, lambda);
}

// Resizes and overwrites, so a caller can reuse the same buffers from node to node. A row listed
// twice counts twice.
void gather_rows(std::span<const double> targets, std::span<const double> weights, std::span<const std::uint64_t> rows,
                 std::vector<double>& y, std::vector<double>& w) {
  y.resize(rows.size());
  w.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint64_t r = rows[i];
    VL_ASSERT(r < targets.size() && r < weights.size(), "node row outside targets or weights");
    y[i] = targets[r];
    w[i] = weights[r];
  }
}

namespace {

// Σw and Σwy in one pass, then Σ (y - m)² w with m = Σwy / Σw; each sum runs
// in the rows' order. `at(i)` gives the i-th row's value and weight.
template <class At>
double squared_deviation(std::size_t n, At&& at) {
  double sw = 0.0, swy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const WeightedValue t = at(i);
    sw += t.weight;
    swy += t.value * t.weight;
  }
  if (sw <= 0.0) return 0.0;
  double m = swy / sw;
  double loss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const WeightedValue t = at(i);
    double d = t.value - m;
    loss += d * d * t.weight;
  }
  return loss;
}

// From this many rows the scattered reads are gathered in parallel chunks
// first, so the two passes stream through memory.
constexpr std::size_t kGatheredLossRows = 32768;
constexpr std::size_t kGatherChunk = 8192;

// `weight(r)` gives row r's weight; the unit form never reads the weights.
template <class Weight>
void gather_values(std::span<const double> values, std::span<const std::uint64_t> rows,
                   std::span<WeightedValue> out, Weight weight) {
  VL_ASSERT(out.size() == rows.size(), "gathered terms and rows differ in length");
  auto body = [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const std::uint64_t r = rows[i];
      VL_ASSERT(r < values.size(), "node row outside values");
      // Each index writes only its own slot, so chunks never touch the same element and the result
      // doesn't depend on their order.
      out[i] = {values[r], weight(r)};
    }
  };
  if (rows.size() >= kGatheredLossRows)
    parallel::parallel_chunks(0, rows.size(), kGatherChunk, body);
  else
    body(0, rows.size());
}

}  // namespace

void gather_weighted_values(std::span<const double> values, std::span<const double> weights,
                            std::span<const std::uint64_t> rows, std::span<WeightedValue> out) {
  gather_values(values, rows, out, [&](std::uint64_t r) {
    VL_ASSERT(r < weights.size(), "node row outside weights");
    return weights[r];
  });
}

void gather_unit_weighted_values(std::span<const double> values, std::span<const std::uint64_t> rows,
                                 std::span<WeightedValue> out) {
  gather_values(values, rows, out, [](std::uint64_t) { return 1.0; });
}

double squared_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows) {
  if (rows.empty()) return 0.0;
  const std::size_t n = rows.size();
  // Small nodes are read in place. The bounds are asserted in a loop of their own because the
  // accessor below is unchecked and runs twice per row.
  if (n < kGatheredLossRows) {
    for (std::uint64_t r : rows)
      VL_ASSERT(r < values.size() && r < weights.size(), "node row outside values or weights");
    return squared_deviation(n, [&](std::size_t i) { return WeightedValue{values[rows[i]], weights[rows[i]]}; });
  }
  // The buffer starts uninitialised; gathering fills all n slots before the sums read them.
  auto terms = std::make_unique_for_overwrite<WeightedValue[]>(n);
  gather_weighted_values(values, weights, rows, std::span<WeightedValue>(terms.get(), n));
  return squared_node_loss(std::span<const WeightedValue>(terms.get(), n));
}

double squared_node_loss(std::span<const WeightedValue> terms) {
  if (terms.empty()) return 0.0;
  return squared_deviation(terms.size(), [&](std::size_t i) { return terms[i]; });
}

// Compares the cumulative probabilities with a step that rises to 1 at rank `o`. For p {0.2, 0.5,
// 0.3} and o = 1 the differences are 0.2 and -0.3, so the score is (0.04 + 0.09) / 2 = 0.065.
Result<double, std::string> ranked_probability_score(std::span<const double> p, std::uint64_t o) {
  if (p.empty()) return std::unexpected(std::string("probabilities must not be empty"));
  double sum = 0.0;
  for (double v : p)
    if (!std::isfinite(v) || v < 0.0) return std::unexpected(std::string("probabilities must be finite and non-negative"));
  for (double v : p) sum += v;
  if (std::fabs(sum - 1.0) > 1e-9) return std::unexpected(std::string("probabilities must sum to 1"));
  if (o >= p.size()) return std::unexpected(std::string("observed_rank must be inside probabilities"));
  // A single category leaves no cumulative step to compare, and the divisor below would be 0.
  if (p.size() == 1) return 0.0;
  double c = 0.0, total = 0.0;
  // The last category is left out because both cumulative sums reach 1 there and the difference
  // vanishes.
  for (std::size_t k = 0; k + 1 < p.size(); ++k) {
    c += p[k];
    double d = c - (k >= o ? 1.0 : 0.0);
    total += d * d;
  }
  return total / static_cast<double>(p.size() - 1);
}

Result<double, std::string> validated_weighted_mean(std::span<const double> y,
                                                    std::optional<std::span<const double>> w) {
  VL_CHECK(check_targets(y));
  if (w) VL_CHECK(check_weights(*w, y.size()));
  return weighted_mean(y, w);
}

// For an even count of equal weights this gives the lower middle value: {1, 2, 3, 4} yields 2, not
// 2.5.
double weighted_median(std::span<const double> y, std::optional<std::span<const double>> w) {
  if (w) return weighted_quantile(y, *w, 0.5);
  std::vector<double> ones(y.size(), 1.0);
  return weighted_quantile(y, ones, 0.5);
}

Result<double, std::string> quantile_initial_prediction(std::span<const double> y,
                                                        std::optional<std::span<const double>> w, double alpha) {
  // Non-finite targets are an error here, whereas weighted_quantile alone would silently skip
  // them.
  VL_CHECK(check_targets(y));
  if (w) {
    VL_CHECK(check_weights(*w, y.size()));
    return weighted_quantile(y, *w, alpha);
  }
  std::vector<double> ones(y.size(), 1.0);
  return weighted_quantile(y, ones, alpha);
}

Result<double, std::string> initial_prediction(const LossConfig& loss, std::span<const double> y,
                                               std::optional<std::span<const double>> w) {
  VL_CHECK(check_targets(y));
  // The generic visitor is compiled for each alternative of the variant, so a new loss type must
  // provide this method.
  return std::visit([&](const auto& l) { return l.initial_prediction(y, w); }, loss.value);
}

double pseudo_residual(const LossConfig& loss, double y, double yhat) {
  return std::visit([&](const auto& l) { return l.pseudo_residual(y, yhat); }, loss.value);
}

// Weights run from 1 for residuals within k times a robust scale down towards 0 beyond it. For r
// {1, -1, 2, 10} and k = 1.5 the median magnitude is 1.5, the scale 2.2239 and the cut-off about
// 3.336, so 10 gets about 0.334 and the others 1.
std::vector<double> robust_huber_weights(std::span<const double> r, double k) {
  std::vector<double> a;
  double q = 0.0;
  std::size_t c = 0;
  for (double v : r)
    if (std::isfinite(v)) {
      a.push_back(std::fabs(v));
      q += v * v;
      ++c;
    }
  double median = 0.0;
  if (!a.empty()) {
    std::stable_sort(a.begin(), a.end());
    std::size_t m = a.size() / 2;
    // An even count averages the two middle magnitudes, unlike weighted_median.
    median = a.size() % 2 ? a[m] : (a[m - 1] + a[m]) * 0.5;
  }
  double s;
  if (median > 0.0)
    s = std::max(1.4826 * median, 1e-12);
  else
    s = (c > 0 && q > 0.0) ? std::max(std::sqrt(q / static_cast<double>(c)), 1e-12) : 1.0;
  double t = k * s;
  std::vector<double> out;
  out.reserve(r.size());
  for (double v : r) {
    // Non-finite residuals keep weight 1 but took no part in the scale. The output stays aligned
    // with `r`, one weight per residual.
    if (!std::isfinite(v) || std::fabs(v) <= t)
      out.push_back(1.0);
    else
      out.push_back(std::min(1.0, std::max(0.0, t / std::fabs(v))));
  }
  return out;
}

}  // namespace venlora::core
