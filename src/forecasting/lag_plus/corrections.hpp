#pragma once
// The pieces of LagPlus that do not need a model: the holdout window, the
// shrunk group means, the seasonal buckets and the holdout scores.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/frequency.hpp"
#include "forecasting/objective.hpp"

namespace venlora::forecasting::lag_plus {

// The holdout rows per series for a shortest history of `minimum` rows: the
// configured window when it is smaller than every history, else derived
// (1 below 5 rows, then a fifth of the history, at most 8).
CoreResult<std::uint64_t> holdout_window(std::uint64_t minimum, std::optional<std::uint64_t> configured);

// Days of the proleptic Gregorian calendar counted from 0001-01-01 as day 1.
std::int64_t day_number(const Timestamp& t);
// day_number modulo the period, as the Euclidean remainder.
std::uint64_t seasonal_bucket(const Timestamp& t, std::uint64_t period);

// The shrunk mean (s / n) * (n / (n + strength)) of the values, s summed
// left to right from -0.0; nothing when it is not finite.
std::optional<double> shrunk_mean(std::span<const double> values, double strength);

// One shrunk mean per key, in key order; keys whose mean is not finite are left out.
template <class K>
std::map<K, double> shrunk_group_means(const std::map<K, std::vector<double>>& groups, double strength) {
  std::map<K, double> out;
  for (const auto& [key, values] : groups)
    if (auto c = shrunk_mean(values, strength)) out.emplace(key, *c);
  return out;
}

// One holdout residual as the corrections see it: its series (an index),
// horizon, seasonal bucket (none without a period) and value.
struct HoldoutResidual {
  std::size_t series = 0;
  std::uint64_t horizon = 0;
  std::optional<std::uint64_t> bucket;
  double value = 0.0;
};

// The horizon, seasonal and series corrections that apply to one residual.
struct CorrectionParts {
  double horizon = 0.0;
  double seasonal = 0.0;
  double series = 0.0;
};

// For every residual, the three corrections fitted as the fit fits them
// (horizon shrunk means, then seasonal ones of what they leave, then
// series ones of what both leave) on all the other residuals: the
// corrections judged on a point they did not see. A group left empty, or a
// mean that is not finite, gives 0. The left-out sums are the group totals
// less the point, so the cost is that of one pass over each series' points
// per residual. A series must not hold two residuals of one horizon.
std::vector<CorrectionParts> leave_one_out_corrections(std::span<const HoldoutResidual> residuals, double strength);

struct HoldoutScores {
  double rmse = 0.0;
  double normalized_rmse = 0.0;
  double wape = 0.0;
  double rmse_wape = 0.0;

  double under(ForecastObjective objective) const;
};

// Scores of forecasts against actual values (same length, at least one).
HoldoutScores holdout_scores(std::span<const double> actual, std::span<const double> forecast);

// The corrections survive when their held-out forecasts do not score worse
// than the base's; a tie keeps them,
// a NaN on either side drops them.
inline bool corrections_accepted(double base_objective, double corrected_objective) {
  return base_objective >= corrected_objective;
}

}  // namespace venlora::forecasting::lag_plus
