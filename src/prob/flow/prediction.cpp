/*
 * Turns a head and hidden rows into one predicted distribution per row. Linear weights give each
 * row a location and a raw scale, from which its draws, quantiles and log-likelihood are computed
 * in parallel; the results are then checked, the draws transposed into paths and the summaries
 * taken. The entry points are layered: the text one parses, the hidden-row one validates head and
 * input, and the parameter one limits the draw count and turns allocation failure into an error.
 */
#include "prob/flow/prediction.hpp"

#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "prob/scores/checks.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "support/parallel.hpp"
#include "support/random.hpp"

namespace venlora::prob {

namespace {

// The level of row i, draw j: a fixed key of the indices with wrapping
// arithmetic, no generator state, picks one of 10000 equal bins of (0, 1)
// and the level is its middle. The key is affine in (i, j), so its bin alone
// would make every row's draws a wrapped shift of every other row's; one
// SplitMix64 step mixes it first, which leaves the rows independent.
double draw_level(std::uint64_t i, std::uint64_t j) {
  const std::uint64_t key = 1103515245ull * i + 12345ull * j + 1103725110ull;
  const std::uint64_t h = SplitMix64(key).next_u64() % 10000;
  // The half keeps levels off both ends: bin 0 gives 0.00005 and bin 9999 gives 0.99995, so the
  // logit of a draw is finite.
  return (static_cast<double>(h) + 0.5) / 10000.0;
}

// Scales the logit of p and clamps it, so no result lies more than four scales from the location.
// With location 10 and scale 2, p = 0.5 gives 10 and p = 0.95 gives about 13.25. Levels below
// about 0.0007 all share the lower limit. A NaN passes both comparisons and reaches the caller's
// finiteness check.
double logistic_quantile(double p, double location, double scale) {
  double z = std::log(p / (1.0 - p)) * 0.5513;
  if (z < -4.0) z = -4.0;
  if (z > 4.0) z = 4.0;
  return z * scale + location;
}

// Adds in index order so that the rounding is repeatable. Starting from -0.0 keeps the sign when
// all terms are -0.0, which a start of 0.0 would lose. n must be positive, as it is the divisor.
double mean_in_order(std::size_t n, auto&& value) {
  double s = -0.0;
  for (std::size_t i = 0; i < n; ++i) s += value(i);
  return s / static_cast<double>(n);
}

// Leaves the draw limit and std::bad_alloc to the caller. raw_scale and, when present, actual are
// indexed by the rows of location, so they must be at least as long.
ProbResult<ConditionalFlowPrediction> predict_unguarded(const ConditionalFlowDistributionHead& head,
                                                        std::span<const double> location,
                                                        std::span<const double> raw_scale,
                                                        const OptionalValues& actual) {
  for (double v : location)
    if (!std::isfinite(v)) return prob_error("location and raw_scale must be finite");
  for (double v : raw_scale)
    if (!std::isfinite(v)) return prob_error("location and raw_scale must be finite");
  const std::size_t n = location.size();
  const std::size_t s_count = static_cast<std::size_t>(head.sample_count);
  const std::size_t q_count = head.quantiles.size();
  std::vector<double> scale(n);
  for (std::size_t i = 0; i < n; ++i) scale[i] = flow_row_scale(raw_scale[i], head.residual_scale);

  ConditionalFlowPrediction out;
  out.samples.resize(n);
  out.marginal_quantiles.resize(n);
  out.log_likelihood.assign(n, 0.0);
  // Each iteration writes only to the slots of its own row, all sized beforehand, so no locking is
  // needed.
  parallel::parallel_for(0, n, [&](std::size_t i) {
    auto& row = out.samples[i];
    row.resize(s_count);
    // Draws go through the quantile function of the reported levels, so the
    // samples and the quantiles describe one distribution.
    for (std::size_t j = 0; j < s_count; ++j) row[j] = logistic_quantile(draw_level(i, j), location[i], scale[i]);
    auto& mq = out.marginal_quantiles[i];
    mq.resize(q_count);
    for (std::size_t k = 0; k < q_count; ++k) mq[k] = logistic_quantile(head.quantiles[k], location[i], scale[i]);
    if (actual) {
      const double variance = scale[i] * scale[i];
      const double diff = (*actual)[i] - location[i];
      out.log_likelihood[i] = ((std::log(variance) + diff * diff / variance) + 1.8378770664093453) * (-0.5);
      if (!std::isfinite(out.log_likelihood[i]) && std::isfinite(scale[i])) {
        // Only where the square overflows: the same density in units of the scale.
        const double z = diff / scale[i];
        // Uses log(scale^2) = 2 * log(scale) to avoid the square. A scale of 1e200 squares to
        // infinity, while 2 * log(1e200) is about 921.
        out.log_likelihood[i] = ((2.0 * std::log(scale[i]) + z * z) + 1.8378770664093453) * (-0.5);
      }
    }
  }, 64);
  // A finite row whose scale model overflows its exponential (or whose
  // quantiles pass the double range) has no distribution to report.
  for (std::size_t i = 0; i < n; ++i) {
    // This scan runs in row order after the parallel loop, so the error names the first bad row
    // whatever the thread count.
    bool finite = std::isfinite(scale[i]);
    for (double v : out.marginal_quantiles[i]) finite = finite && std::isfinite(v);
    for (double v : out.samples[i]) finite = finite && std::isfinite(v);
    if (!finite)
      return prob_error(fmt::format("the flow head's quantiles of hidden row {} are not finite: its scale or "
                                    "location is beyond the double range there", i));
    if (!std::isfinite(out.log_likelihood[i]))
      return prob_error(fmt::format("the flow head's log_likelihood of row {} is not finite: its actual value is "
                                    "beyond the double range in units of the row's scale", i));
  }
  // Path j takes draw j of every row: samples {1, 2} and {3, 4} become paths {1, 3} and {2, 4}.
  out.joint_scenario_paths.resize(s_count);
  parallel::parallel_for(0, s_count, [&](std::size_t j) {
    auto& path = out.joint_scenario_paths[j];
    path.resize(n);
    for (std::size_t i = 0; i < n; ++i) path[i] = out.samples[i][j];
  }, 16);

  // Must precede the summaries, which read column 0 and column q_count - 1; with no levels that
  // subtraction would wrap.
  if (q_count == 0) return prob_error("quantile index is out of bounds");
  out.tail_risk_metrics["p05_mean"] = mean_in_order(n, [&](std::size_t i) { return out.marginal_quantiles[i][0]; });
  out.tail_risk_metrics["p95_mean"] =
      mean_in_order(n, [&](std::size_t i) { return out.marginal_quantiles[i][q_count - 1]; });
  // Averages the smallest draw of each row: rows {1, 2} and {3, 4} give (1 + 3) / 2 = 2.
  out.tail_risk_metrics["expected_shortfall_low"] = mean_in_order(n, [&](std::size_t i) {
    double m = std::numeric_limits<double>::infinity();
    for (double d : out.samples[i])
      if (d < m) m = d;
    return m;
  });
  if (!actual) return out;

  const auto& y = *actual;
  const OptionalText backend = head.backend.selected;
  out.metrics["log_likelihood_mean"] = mean_in_order(n, [&](std::size_t i) { return out.log_likelihood[i]; });
  out.metrics["crps"] = VL_TRY(prob_crps_approximation(y, head.quantiles, out.marginal_quantiles, backend));
  // Without a level within 1e-12 of 0.5 the middle index stands: levels 0.1, 0.3, 0.9 give index
  // 1. The pinball loss is then passed 0.3, the level of the chosen column.
  std::size_t median = q_count / 2;
  for (std::size_t k = 0; k < q_count; ++k)
    if (std::fabs(head.quantiles[k] - 0.5) < 1e-12) {
      median = k;
      break;
    }
  std::vector<double> at_median(n), lower(n), upper(n);
  for (std::size_t i = 0; i < n; ++i) {
    at_median[i] = out.marginal_quantiles[i][median];
    lower[i] = out.marginal_quantiles[i][0];
    upper[i] = out.marginal_quantiles[i][q_count - 1];
  }
  out.metrics["pinball_median"] =
      VL_TRY(prob_pinball_loss(y, at_median, head.quantiles[median], backend, std::nullopt));
  auto [coverage, width] = VL_TRY(prob_interval_coverage_and_width(y, lower, upper, backend, std::nullopt));
  out.metrics["interval_coverage"] = coverage;
  out.metrics["interval_width"] = width;
  double joint = 0.0;
  // The share of paths whose sum reaches the observed sum: path sums 4 and 6 against 5 give 0.5.
  // With no draws the value stays 0, avoiding a division by zero.
  if (s_count > 0) {
    double target = -0.0;
    for (double v : y) target += v;
    std::size_t reached = 0;
    for (const auto& path : out.joint_scenario_paths) {
      double sum = -0.0;
      for (double v : path) sum += v;
      if (sum >= target) ++reached;
    }
    joint = static_cast<double>(reached) / static_cast<double>(s_count);
  }
  out.metrics["joint_path_calibration"] = joint;
  std::size_t tail = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (y[i] > upper[i]) ++tail;
  out.metrics["tail_event_calibration"] = static_cast<double>(tail) / static_cast<double>(n);
  return out;
}

}  // namespace

ProbResult<ConditionalFlowPrediction> predict_conditional_flow_from_parameters(
    const ConditionalFlowDistributionHead& head, std::span<const double> location, std::span<const double> raw_scale,
    const OptionalValues& actual) {
  // The product saturates, so a huge sample_count cannot wrap round to a small number and pass. It
  // is tested before anything is sized by it.
  if (saturating_mul(location.size(), head.sample_count) > kMaxFlowDraws)
    return prob_error(fmt::format("hidden rows times sample_count must be at most {}", kMaxFlowDraws));
  try {
    return predict_unguarded(head, location, raw_scale, actual);
  } catch (const std::bad_alloc&) {
    return prob_error("not enough memory for the flow prediction");
  }
}

ProbResult<ConditionalFlowPrediction> predict_conditional_flow(const ConditionalFlowDistributionHead& head,
                                                               const Rows& hidden, const OptionalValues& actual) {
  // A scale of zero or below would give infinite likelihoods and reversed
  // intervals.
  if (!(std::isfinite(head.residual_scale) && head.residual_scale > 0.0))
    return prob_error("residual_scale must be finite and positive");
  if (hidden.empty()) return prob_error("hidden must contain at least one row");
  // The zeros only supply the row count: being finite, they leave the length and the actual values
  // as what can fail.
  if (actual) VL_CHECK(validate_paired_values(*actual, std::vector<double>(hidden.size(), 0.0), "actual", "hidden"));
  // Tested here as well so that an oversized request fails before the linear weights are applied.
  if (saturating_mul(hidden.size(), head.sample_count) > kMaxFlowDraws)
    return prob_error(fmt::format("hidden rows times sample_count must be at most {}", kMaxFlowDraws));
  auto location = VL_TRY(apply_linear_weights(hidden, head.location_weights, head.backend));
  auto raw_scale = VL_TRY(apply_linear_weights(hidden, head.scale_weights, head.backend));
  return predict_conditional_flow_from_parameters(head, location, raw_scale, actual);
}

ProbResult<std::string> prob_conditional_flow_predict(std::string_view artifact_json, const Rows& hidden,
                                                      const OptionalValues& actual) {
  auto head = VL_TRY(read_conditional_flow_head_json(artifact_json));
  auto prediction = VL_TRY(predict_conditional_flow(head, hidden, actual));
  try {
    return write_conditional_flow_prediction_json(prediction);
  } catch (const std::bad_alloc&) {
    return prob_error("not enough memory for the flow prediction");
  }
}

}  // namespace venlora::prob
