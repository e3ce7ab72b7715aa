#include "prob/scores/brier_pit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "prob/scores/checks.hpp"
#include "prob/scores/ordered_sum.hpp"
#include "prob/scores/pair_differences.hpp"

namespace venlora::prob {

ProbResult<double> prob_brier_score(std::span<const double> targets, std::span<const double> probabilities,
                                    const OptionalText& backend, const OptionalWeights& sample_weight) {
  const std::size_t n = targets.size();
  // The backend is resolved up front but its failure is reported in its place
  // after the input checks; resolving has no other effect.
  auto path = choose_pair_path(backend, pair_workload(n));
  const double* w = sample_weight && sample_weight->size() == n ? sample_weight->data() : nullptr;
  // On the CPU path one pass computes the sum and whether any input is wrong
  // (NaN and the infinities fail both tests); only then do the checks run
  // one by one for the message.
  const bool fused = path && !path->accelerated && n == probabilities.size() && n > 0 && (w || !sample_weight);
  double sum = 0.0, bad = 0.0;
  if (fused) {
    auto sums = ordered_sums<2>(n, [&](std::size_t i, std::array<double, 2>& acc) {
      const double t = targets[i], p = probabilities[i];
      const double diff = p - t, sq = diff * diff;
      acc[0] += w ? sq * w[i] : sq;
      acc[1] += (!(t == 0.0 || t == 1.0) | !(p >= 0.0 && p <= 1.0)) ? 1.0 : 0.0;
    });
    sum = sums[0];
    bad = sums[1];
  }
  if (!fused || bad != 0.0) {
    VL_CHECK(validate_paired_values(targets, probabilities, "targets", "probabilities"));
    for (double t : targets)
      if (t != 0.0 && t != 1.0) return prob_error("targets must contain only zero and one");
    for (double p : probabilities)
      if (!(p >= 0.0 && p <= 1.0)) return prob_error("probabilities must be between zero and one");
  }
  const double denominator = VL_TRY(sample_weight_total(targets, "targets", sample_weight));
  if (!path) return std::unexpected(path.error());
  if (fused && ((std::isfinite(sum) && std::isfinite(denominator)) || !w)) return sum / denominator;
  std::vector<double> accelerated;
  if (path->accelerated) {
    std::vector<std::vector<double>> pairs(n);
    for (std::size_t i = 0; i < n; ++i) pairs[i] = {probabilities[i], targets[i]};
    accelerated = VL_TRY(accelerated_pair_differences(path->selection, std::move(pairs)));
  }
  const double* d = accelerated.empty() ? nullptr : accelerated.data();
  w = sample_weight ? sample_weight->data() : nullptr;
  double s = ordered_sum(n, [&](std::size_t i) {
    double diff = d ? d[i] : probabilities[i] - targets[i];
    double sq = diff * diff;
    return w ? sq * w[i] : sq;
  });
  if (!w || (std::isfinite(s) && std::isfinite(denominator))) return s / denominator;
  // Only where a plain sum overflows: the weights in units of the largest.
  const double top = largest_weight(*sample_weight);
  const auto scaled = ordered_sums<2>(n, [&](std::size_t i, std::array<double, 2>& acc) {
    const double diff = d ? d[i] : probabilities[i] - targets[i], u = w[i] / top;
    acc[0] += diff * diff * u;
    acc[1] += u;
  });
  return scaled[0] / scaled[1];
}

namespace {

// The level of the last prediction at or below the actual value, scanning
// from the first and stopping at the first prediction above it; 0 below the
// first. `at_or_above(j)` says whether the actual value reaches prediction j.
template <class AtOrAbove>
double pit_value(std::span<const double> quantiles, AtOrAbove&& at_or_above) {
  const std::size_t k = quantiles.size();
  if (k == 0 || !at_or_above(0)) return 0.0;
  std::size_t j = 0;
  while (j + 1 < k && at_or_above(j + 1)) ++j;
  return quantiles[j];
}

std::uint64_t bin_of(double p, std::uint64_t bins) {
  double scaled = std::floor(p * static_cast<double>(bins));
  std::uint64_t b = 0;
  if (scaled >= 18446744073709551616.0)
    b = std::numeric_limits<std::uint64_t>::max();
  else if (scaled > 0.0)
    b = static_cast<std::uint64_t>(scaled);
  return b < bins - 1 ? b : bins - 1;
}

ProbResult<PitHistogram> pit_histogram(std::span<const double> actual, std::span<const double> quantiles,
                                       const RowsView& predictions, std::uint64_t bins, const PairPath& path) {
  const std::size_t n = actual.size(), k = quantiles.size();
  PitHistogram h;
  h.counts.assign(bins, 0);
  if (!path.accelerated) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto& row = predictions[i];
      double p = pit_value(quantiles, [&](std::size_t j) { return actual[i] >= row[j]; });
      ++h.counts[bin_of(p, bins)];
    }
  } else {
    std::vector<std::vector<double>> pairs(n * k);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < k; ++j) pairs[i * k + j] = {actual[i], predictions[i][j]};
    auto d = VL_TRY(accelerated_pair_differences(path.selection, std::move(pairs)));
    // Bins per observation in parallel, counted afterwards: integer counts,
    // so the split of the work cannot change them.
    std::vector<std::uint64_t> bin(n);
    parallel::parallel_for(0, n, [&](std::size_t i) {
      const double* di = d.data() + i * k;
      bin[i] = bin_of(pit_value(quantiles, [&](std::size_t j) { return di[j] >= 0.0; }), bins);
    }, 1024);
    for (auto b : bin) ++h.counts[b];
  }
  h.edges.resize(bins + 1);
  for (std::uint64_t e = 0; e <= bins; ++e) h.edges[e] = static_cast<double>(e) / static_cast<double>(bins);
  return h;
}

}  // namespace

ProbResult<PitHistogram> prob_pit_bins(std::span<const double> actual, std::span<const double> quantiles,
                                       const RowsView& predictions, std::uint64_t bins,
                                       const OptionalText& backend) {
  VL_CHECK(validate_quantile_predictions(actual, quantiles, predictions));
  if (bins == 0) return prob_error("bins must be positive");
  if (bins > kMaxPitBins) return prob_error(fmt::format("bins must be at most {}", kMaxPitBins));
  const std::size_t n = actual.size(), k = quantiles.size();
  auto path = VL_TRY(choose_pair_path(backend, pair_workload(saturating_mul(n, k))));
  try {
    return pit_histogram(actual, quantiles, predictions, bins, path);
  } catch (const std::bad_alloc&) {
    return prob_error("not enough memory for the histogram");
  }
}

}  // namespace venlora::prob
