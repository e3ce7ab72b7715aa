/*
 * Scores quantile and interval forecasts in one of two ways: loops in double on the CPU, or
 * differences taken by an accelerator and summed here. Each score checks its inputs, then lets
 * choose_pair_path pick the way from the backend and the number of values involved. The weighted
 * scores fall back to weights divided by the largest when a plain sum leaves the double range.
 * Coverage alone and width alone both come from one joint computation.
 */
#include "prob/scores/quantile_scores.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "prob/scores/probabilistic.hpp"
#include "prob/scores/checks.hpp"
#include "prob/scores/ordered_sum.hpp"
#include "prob/scores/pair_differences.hpp"

namespace venlora::prob {

namespace {

// Runs after the pairing checks, since upper is indexed by the length of lower. Equal bounds pass
// as an interval of width zero.
ProbStatus check_ordered_bounds(std::span<const double> lower, std::span<const double> upper) {
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (lower[i] > upper[i]) return prob_error("lower bounds must be less than or equal to upper bounds");
  return {};
}

// Row-major (x_i, y_ij) pairs for the accelerated path.
std::vector<std::vector<double>> pairs_of(std::span<const double> x, std::span<const double> y) {
  std::vector<std::vector<double>> pairs(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) pairs[i] = {x[i], y[i]};
  return pairs;
}

// A weighted mean whose plain sums overflow, taken with the weights in units
// of the largest; a sum that still overflows is refused.
template <class Term>
ProbResult<double> rescaled_weighted_mean(std::span<const double> weights, std::string_view what, Term&& term) {
  // The common divisor cancels in the final ratio. Two weights of 1e308 overflow when added, but
  // in units of the largest they are 1 and 1, so terms 3 and 5 give 8 / 2 = 4.
  const double top = largest_weight(weights);
  const auto sums = ordered_sums<2>(weights.size(), [&](std::size_t i, std::array<double, 2>& acc) {
    const double u = weights[i] / top;
    acc[0] += term(i) * u;
    acc[1] += u;
  });
  if (!std::isfinite(sums[0])) return prob_error(fmt::format("the weighted {} is beyond the double range", what));
  return sums[0] / sums[1];
}

}  // namespace

// The unweighted CPU case is handed to unweighted::pinball_loss. The other cases sum in this
// function and divide by the weight total, and weighted ones are summed again with rescaled
// weights if the sum or the total is not finite.
ProbResult<double> prob_pinball_loss(std::span<const double> actual, std::span<const double> prediction,
                                     double quantile, const OptionalText& backend,
                                     const OptionalWeights& sample_weight) {
  VL_CHECK(validate_paired_values(actual, prediction, "actual", "prediction"));
  if (!is_open_unit(quantile)) return prob_error("quantile must be finite and strictly between zero and one");
  const std::size_t n = actual.size();
  // The backend is resolved before the weights are checked.
  auto path = VL_TRY(choose_pair_path(backend, pair_workload(n)));
  const double denominator = VL_TRY(sample_weight_total(actual, "actual", sample_weight));
  // A null w marks the unweighted case in the branches below; otherwise it points into the
  // caller's weights, borrowed for this call.
  const double* w = sample_weight ? sample_weight->data() : nullptr;
  if (!path.accelerated) {
    if (!w) return from_core(unweighted::pinball_loss(actual, prediction, quantile));
    double s = ordered_sum(n, [&](std::size_t i) { return pinball_term(quantile, actual[i] - prediction[i]) * w[i]; });
    if (std::isfinite(s) && std::isfinite(denominator)) return s / denominator;
    return rescaled_weighted_mean(*sample_weight, "pinball loss",
                                  [&](std::size_t i) { return pinball_term(quantile, actual[i] - prediction[i]); });
  }
  // d[i] is actual minus prediction in input order, so the weights still match by index.
  auto d = VL_TRY(accelerated_pair_differences(path.selection, pairs_of(actual, prediction)));
  double s = ordered_sum(n, [&](std::size_t i) {
    double t = pinball_term(quantile, d[i]);
    return w ? t * w[i] : t;
  });
  // Without weights there is nothing to rescale, so the quotient is returned as it is. Past this
  // line sample_weight is known to be present and may be dereferenced.
  if (!w || (std::isfinite(s) && std::isfinite(denominator))) return s / denominator;
  return rescaled_weighted_mean(*sample_weight, "pinball loss",
                                [&](std::size_t i) { return pinball_term(quantile, d[i]); });
}

ProbResult<std::pair<double, double>> prob_interval_coverage_and_width(std::span<const double> actual,
                                                                      std::span<const double> lower,
                                                                      std::span<const double> upper,
                                                                      const OptionalText& backend,
                                                                      const OptionalWeights& sample_weight) {
  VL_CHECK(validate_paired_values(actual, lower, "actual", "lower"));
  VL_CHECK(validate_paired_values(actual, upper, "actual", "upper"));
  VL_CHECK(check_ordered_bounds(lower, upper));
  // Here the weights are checked before the backend.
  const double denominator = VL_TRY(sample_weight_total(actual, "actual", sample_weight));
  const std::size_t n = actual.size();
  // Each observation needs two pairs, one per bound, of two values each: four values of work.
  auto path = VL_TRY(choose_pair_path(backend, saturating_mul(n, 4)));
  const double* w = sample_weight ? sample_weight->data() : nullptr;
  // Both scores come from the residuals lo = actual - lower and hi = actual - upper. The actual
  // value cancels in lo - hi, which leaves upper - lower. For 5 in [3, 8], lo is 2 and hi is -3,
  // so the value is covered and the width is 5.
  auto accumulate = [&](std::size_t i, double lo, double hi, std::array<double, 2>& acc) {
    bool covered = hi <= 0.0 && lo >= 0.0;
    if (w) {
      if (covered) acc[0] += w[i];
      acc[1] += (lo - hi) * w[i];
    } else {
      if (covered) acc[0] += 1.0;
      acc[1] += lo - hi;
    }
  };
  std::array<double, 2> sums;
  if (!path.accelerated) {
    sums = ordered_sums<2>(n, [&](std::size_t i, std::array<double, 2>& acc) {
      accumulate(i, actual[i] - lower[i], actual[i] - upper[i], acc);
    });
  } else {
    // The first n pairs hold the lower bounds and the next n the upper ones, which is why the
    // results are read back as d[i] and d[n + i].
    std::vector<std::vector<double>> pairs(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      pairs[i] = {actual[i], lower[i]};
      pairs[n + i] = {actual[i], upper[i]};
    }
    auto d = VL_TRY(accelerated_pair_differences(path.selection, std::move(pairs)));
    sums = ordered_sums<2>(n, [&](std::size_t i, std::array<double, 2>& acc) { accumulate(i, d[i], d[n + i], acc); });
  }
  if (!w || (std::isfinite(sums[0]) && std::isfinite(sums[1]) && std::isfinite(denominator)))
    return std::pair{sums[0] / denominator, sums[1] / denominator};
  // Only where a plain sum overflows: the weights in units of the largest.
  const double top = largest_weight(*sample_weight);
  const auto scaled = ordered_sums<3>(n, [&](std::size_t i, std::array<double, 3>& acc) {
    // accumulate multiplies by the raw weights, so it cannot serve here. The residuals are taken
    // again from the inputs in double, whichever path ran before.
    const double lo = actual[i] - lower[i], hi = actual[i] - upper[i], u = w[i] / top;
    if (hi <= 0.0 && lo >= 0.0) acc[0] += u;
    acc[1] += (lo - hi) * u;
    acc[2] += u;
  });
  // The width is the only one of the three sums built from data values; the other two add ratios
  // of weights, so it alone is tested.
  if (!std::isfinite(scaled[1]))
    return prob_error("the weighted interval width is beyond the double range");
  return std::pair{scaled[0] / scaled[2], scaled[1] / scaled[2]};
}

ProbResult<double> prob_interval_coverage(std::span<const double> actual, std::span<const double> lower,
                                          std::span<const double> upper, const OptionalText& backend,
                                          const OptionalWeights& sample_weight) {
  // Errors of the joint computation, the one for a width out of range included, are passed on from
  // here as well.
  auto both = VL_TRY(prob_interval_coverage_and_width(actual, lower, upper, backend, sample_weight));
  return both.first;
}

ProbResult<double> prob_mean_interval_width(std::span<const double> lower, std::span<const double> upper,
                                            const OptionalText& backend, const OptionalWeights& sample_weight) {
  // With lower in the place of actual, lo is 0 and hi is lower - upper, so lo - hi is still the
  // width. The coverage half is dropped.
  auto both = VL_TRY(prob_interval_coverage_and_width(lower, lower, upper, backend, sample_weight));
  return both.second;
}

ProbResult<double> prob_crps_approximation(std::span<const double> actual, std::span<const double> quantiles,
                                           const RowsView& predictions,
                                           const OptionalText& backend) {
  VL_CHECK(validate_quantile_predictions(actual, quantiles, predictions));
  // Without levels the mean would be 0 / 0.
  if (quantiles.empty()) return prob_error("quantiles must contain at least one value");
  const std::size_t n = actual.size(), k = quantiles.size();
  // Saturating products keep a huge n * k from wrapping round to a small workload, which would
  // choose the CPU path.
  auto path = VL_TRY(choose_pair_path(backend, pair_workload(saturating_mul(n, k))));
  const double count = static_cast<double>(n * k);
  if (!path.accelerated) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double* row = predictions[i].data();
      // Doubled per term here, and once after the sum on the other path. For actual 2 with
      // forecasts 1 and 3 at levels 0.1 and 0.9, the residuals 1 and -1 give terms of 0.1 each, so
      // the score is 0.4 / 2 = 0.2.
      for (std::size_t j = 0; j < k; ++j) sum += 2.0 * pinball_term(quantiles[j], actual[i] - row[j]);
    }
    return sum / count;
  }
  std::vector<std::vector<double>> pairs(n * k);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) pairs[i * k + j] = {actual[i], predictions[i][j]};
  auto d = VL_TRY(accelerated_pair_differences(path.selection, std::move(pairs)));
  // The pairs lie row by row, so t % k finds the level again: with k = 3, t = 5 is row 1, level 2.
  double s = ordered_sum(n * k, [&](std::size_t t) { return pinball_term(quantiles[t % k], d[t]); });
  return 2.0 * s / count;
}

ProbResult<double> prob_weighted_interval_score(std::span<const double> actual, std::span<const double> median,
                                                const std::vector<CentralInterval>& intervals,
                                                const OptionalText& backend) {
  VL_CHECK(validate_paired_values(actual, median, "actual", "median"));
  if (intervals.empty()) return prob_error("intervals must contain at least one central interval");
  // Each interval is checked before the backend is resolved, so a fault in a later one is reported
  // ahead of a backend error.
  for (const auto& iv : intervals) {
    if (!is_open_unit(iv.alpha)) return prob_error("alpha must be finite and in (0, 1)");
    VL_CHECK(validate_paired_values(actual, iv.lower, "actual", "lower"));
    VL_CHECK(validate_paired_values(actual, iv.upper, "actual", "upper"));
    VL_CHECK(check_ordered_bounds(iv.lower, iv.upper));
  }
  const std::size_t n = actual.size(), kk = intervals.size();
  // One median column and two bound columns per interval.
  const std::uint64_t columns = 2 * static_cast<std::uint64_t>(kk) + 1;
  auto path = VL_TRY(choose_pair_path(backend, pair_workload(saturating_mul(n, columns))));
  const double nd = static_cast<double>(n);
  if (!path.accelerated) {
    double abs_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) abs_sum += std::fabs(actual[i] - median[i]);
    // The absolute error of the median has weight 0.5 and each interval score alpha / 2. t gathers
    // the same weights for the division at the end, so a term added to m needs its weight added to
    // t.
    double m = 0.5 * abs_sum;
    double t = 0.5;
    for (const auto& iv : intervals) {
      const double a = iv.alpha, scale = 2.0 / a, weight = a * 0.5;
      for (std::size_t i = 0; i < n; ++i) {
        const double l = iv.lower[i], u = iv.upper[i], y = actual[i];
        // The width plus 2 / alpha per unit of miss; as lower <= upper, at most one penalty
        // applies. With alpha 0.2, bounds [3, 8] and y = 2, the score is 5 + 10 * 1 = 15, and it
        // enters m as 15 * 0.1 = 1.5.
        double score = (u - l) + (y < l ? scale * (l - y) : 0.0) + (y > u ? scale * (y - u) : 0.0);
        m += score * weight;
      }
      t += weight;
    }
    return m / (t * nd);
  }
  std::vector<std::vector<double>> pairs;
  pairs.reserve(n * (2 * kk + 1));
  // Pairs go in by column: n for the median, then n lower and n upper ones for each interval. The
  // offsets into d below depend on this order.
  for (std::size_t i = 0; i < n; ++i) pairs.push_back({actual[i], median[i]});
  for (const auto& iv : intervals) {
    for (std::size_t i = 0; i < n; ++i) pairs.push_back({actual[i], iv.lower[i]});
    for (std::size_t i = 0; i < n; ++i) pairs.push_back({actual[i], iv.upper[i]});
  }
  auto d = VL_TRY(accelerated_pair_differences(path.selection, std::move(pairs)));
  double m = 0.5 * ordered_sum(n, [&](std::size_t i) { return std::fabs(d[i]); });
  double t = 0.5;
  for (std::size_t k = 0; k < kk; ++k) {
    const double a = intervals[k].alpha;
    // Skips the median column and the two columns of each earlier interval. With n = 10 and k = 1,
    // the lower residuals start at 30 and the upper ones at 40.
    const double* lo = d.data() + n + 2 * k * n;
    const double* hi = lo + n;
    double s = ordered_sum(n, [&](std::size_t i) {
      // A negative lo means the value fell below the lower bound and a positive hi that it rose
      // above the upper one. Clipping -lo and hi at zero therefore leaves just the misses, and lo
      // - hi is the width.
      return 2.0 * std::max(-lo[i], 0.0) / a + (lo[i] - hi[i]) + 2.0 * std::max(hi[i], 0.0) / a;
    });
    m += s * a * 0.5;
    t += a * 0.5;
  }
  return m / (t * nd);
}

}  // namespace venlora::prob
