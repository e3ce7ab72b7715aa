/*
 * Turns the spreads and trend deviations of one predicted step into interval bounds and quantile
 * rows, and decides which series have too few rows for either. prepare_piecewise_intervals
 * combines the spreads, sorts the draws into a PiecewiseStepSpread and calls
 * piecewise_interval_bounds once per level. That function works on the target scale, except under
 * logistic growth, where the sum is formed on the transformed scale and mapped between floor and
 * cap last. piecewise_quantile_row reads the same struct but does not sort it, so its caller has
 * to pass ascending deviations.
 */
#include "forecasting/local/piecewise/intervals.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "forecasting/local/piecewise/normal_quantile.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::local {

// Callers in this file test for an empty list first, because size() - 1 would wrap around. With
// the values 1, 2, 4, 8 and alpha 0.9, x is 2.7, so the result is 0.7 * 8 + 0.3 * 4 = 6.8.
double piecewise_empirical_quantile(std::span<const double> sorted, double alpha) {
  double a = std::clamp(alpha, 0.0, 1.0);
  double x = static_cast<double>(sorted.size() - 1) * a;
  std::size_t lo = static_cast<std::size_t>(std::floor(x));
  std::size_t hi = static_cast<std::size_t>(std::ceil(x));
  // A whole position returns the element itself. A list of one ends here, and an infinite element
  // is not turned into NaN by a product with zero.
  if (lo == hi) return sorted[lo];
  double f = x - static_cast<double>(lo);
  return f * sorted[hi] + (1.0 - f) * sorted[lo];
}

// std::stable_sort needs a strict weak ordering, which a plain < does not give once a NaN is
// present. The total order puts negative NaNs first, positive NaNs last and -0.0 before +0.0.
void sort_total_order(std::vector<double>& values) {
  std::stable_sort(values.begin(), values.end(),
                   [](double a, double b) { return std::strong_order(a, b) == std::strong_ordering::less; });
}

namespace {

// A central interval leaves (1 - level) / 2 in each tail, so level 0.8 asks for the normal
// quantile at 0.9, about 1.28.
double z_of_level(double level) { return normal_quantile((1.0 + level) / 2.0); }

// Increasing in x while cap exceeds floor, so a mapped lower bound stays at or below its upper
// one. Floor 10 and cap 110 send x = 0 to 60.
double logistic_map(double x, const LogisticBounds& b) { return b.floor + (b.cap - b.floor) * stable_sigmoid(x); }

// max/min that keep a NaN operand instead of returning the other one, so a
// broken bound is reported rather than turned into the floor or the cap.
double max_keep_nan(double v, double bound) { return std::isnan(v) ? v : std::max(v, bound); }
double min_keep_nan(double v, double bound) { return std::isnan(v) ? v : std::min(v, bound); }

}  // namespace

// The two tails are read separately, so skewed draws give an interval that is not symmetric about
// the centre. With centre 100, draw quantiles -3 and 5, deviation 2 and level 0.8, the result is
// about 94.44 to 107.56.
IntervalPair sample_shifted_interval(double centre, double std_dev, std::span<const double> sorted, double level) {
  if (sorted.empty()) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  double alpha_lo = (1.0 - level) / 2.0;
  double alpha_hi = 1.0 - alpha_lo;
  double w = z_of_level(level) * std_dev;
  return {centre + piecewise_empirical_quantile(sorted, alpha_lo) - w,
          centre + piecewise_empirical_quantile(sorted, alpha_hi) + w};
}

IntervalPair logistic_sample_interval(double centre, double std_dev, std::span<const double> sorted, double level,
                                      const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config) {
  // Without draws both ends start at the centre, which leaves the plain normal interval instead of
  // the NaN pair of sample_shifted_interval.
  double lo = centre, hi = centre;
  if (!sorted.empty()) {
    double alpha_lo = (1.0 - level) / 2.0;
    double alpha_hi = 1.0 - alpha_lo;
    lo = centre + piecewise_empirical_quantile(sorted, alpha_lo);
    hi = centre + piecewise_empirical_quantile(sorted, alpha_hi);
  }
  double z = z_of_level(level);
  IntervalPair out{lo - std_dev * z, hi + std_dev * z};
  // Mapping comes after the normal margin is added, because that margin belongs to the transformed
  // scale. Added afterwards, it could carry a bound past the cap or the floor.
  if (config.growth == PiecewiseLinearGrowth::kLogistic) {
    VL_ASSERT(bounds.has_cap, "validated logistic cap");
    out = {logistic_map(out.lower, bounds), logistic_map(out.upper, bounds)};
  }
  return out;
}

ForecastIntervalPrediction piecewise_interval_bounds(double level, const ForecastPrediction& prediction,
                                                     const PiecewiseStepSpread& spread, const LogisticBounds& bounds,
                                                     const PiecewiseLinearSeasonalConfig& config) {
  const bool logistic = config.growth == PiecewiseLinearGrowth::kLogistic;
  IntervalPair pair;
  if (logistic) {
    pair = logistic_sample_interval(spread.transformed_centre, spread.transformed_std, spread.transformed_deviations,
                                    level, bounds, config);
  } else if (!spread.target_deviations.empty()) {
    pair = sample_shifted_interval(prediction.mean, spread.target_std, spread.target_deviations, level);
  } else {
    // The case without draws: mean 50, deviation 2 and level 0.95 give 50 ± 3.92.
    double w = spread.target_std * normal_quantile((level + 1.0) * 0.5);
    pair = {prediction.mean - w, prediction.mean + w};
  }
  if (logistic) {
    VL_ASSERT(bounds.has_cap, "validated logistic cap");
    pair = {max_keep_nan(pair.lower, bounds.floor), min_keep_nan(pair.upper, bounds.cap)};
  }
  return ForecastIntervalPrediction{prediction.series_id, prediction.timestamp, prediction.horizon, prediction.model,
                                    level, pair.lower, pair.upper};
}

double piecewise_root_mean_square(std::span<const double> values) {
  double sum = 0.0;
  std::size_t count = 0;
  double largest = 0.0;
  for (double r : values)
    if (std::isfinite(r)) {
      sum += r * r;
      ++count;
      largest = std::max(largest, std::fabs(r));
    }
  if (count == 0 || sum == 0.0) return 0.0;
  if (std::isfinite(sum)) return std::sqrt(sum / static_cast<double>(count));
  // Reached when the plain sum overflowed, so largest is above zero. For 3e200 and 4e200 the
  // ratios are 0.75 and 1, their mean square is 0.78125, and the result is about 3.54e200.
  double scaled = 0.0;
  for (double r : values)
    if (std::isfinite(r)) scaled += (r / largest) * (r / largest);
  return largest * std::sqrt(scaled / static_cast<double>(count));
}

std::string piecewise_spread_rows_refusal(const std::string& series_id, std::size_t rows, std::size_t coefficients) {
  return fmt::format(
      "series {} has {} rows; piecewise linear seasonal intervals, quantiles and samples need at least {}, one more "
      "than its {} coefficients",
      series_id, rows, coefficients + 1, coefficients);
}

// The residual count stands for the rows of the fit, so a series with 10 coefficients needs 11
// residuals. Ids arrive in ascending order, which makes the end of the map the right hint for
// insertion.
CoreResult<std::map<std::string, std::string>> piecewise_bandless_series(
    const std::map<std::string, FittedPiecewiseLinearSeasonalSeries>& series) {
  std::map<std::string, std::string> out;
  for (const auto& [id, s] : series)
    if (s.residuals.size() <= s.coefficients.size())
      out.emplace_hint(out.end(), id, piecewise_spread_rows_refusal(id, s.residuals.size(), s.coefficients.size()));
  // The test for empty keeps a panel without series from counting as wholly refused, since 0 == 0
  // would hold.
  if (!out.empty() && out.size() == series.size()) return invalid_input(out.begin()->second);
  return out;
}

double piecewise_root_sum_squares(double a, double b) {
  const double plain = std::sqrt(a * a + b * b);
  // The fallback is for finite operands: 3e200 and 4e200 give 5e200, while an infinite operand
  // keeps its infinite result.
  if (std::isinf(plain) && std::isfinite(a) && std::isfinite(b)) return std::hypot(a, b);
  return plain;
}

CoreResult<std::vector<ForecastIntervalPrediction>> prepare_piecewise_intervals(
    const ForecastPrediction& prediction, double residual_scale, double coefficient_std,
    double transformed_residual_scale, double transformed_centre, double transformed_coefficient_std,
    std::vector<double> target_deviations, std::vector<double> transformed_deviations,
    std::span<const double> levels, const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config) {
  std::vector<ForecastIntervalPrediction> out;
  // Returns before the scale checks, so a call that asks for no levels succeeds whatever the
  // scales are.
  if (levels.empty()) return out;
  if (!(std::isfinite(residual_scale) && !(residual_scale < 0.0)))
    return invalid_input("piecewise seasonal residual scale must be finite and nonnegative");
  if (!(std::isfinite(coefficient_std) && !(coefficient_std < 0.0)))
    return invalid_input("piecewise seasonal coefficient uncertainty scale must be finite and nonnegative");
  PiecewiseStepSpread spread;
  spread.target_std = piecewise_root_sum_squares(coefficient_std, residual_scale);
  spread.transformed_std = piecewise_root_sum_squares(transformed_coefficient_std, transformed_residual_scale);
  spread.transformed_centre = transformed_centre;
  spread.target_deviations = std::move(target_deviations);
  spread.transformed_deviations = std::move(transformed_deviations);
  // Sorted once ahead of the loop, since each level reads the same lists and the quantile lookup
  // relies on ascending order.
  sort_total_order(spread.target_deviations);
  sort_total_order(spread.transformed_deviations);
  out.reserve(levels.size());
  for (double level : levels) out.push_back(piecewise_interval_bounds(level, prediction, spread, bounds, config));
  return out;
}

// z carries its own sign, so one formula serves both tails. With mean 50, deviation 2, quantile
// 0.1 and a draw quantile of -3, the value is about 50 - 3 - 2.56 = 44.44.
json::Value piecewise_quantile_row(double quantile, const ForecastPrediction& prediction,
                                   const PiecewiseStepSpread& spread, const LogisticBounds& bounds,
                                   const PiecewiseLinearSeasonalConfig& config) {
  double z = normal_quantile(quantile);
  double p = std::clamp(quantile, 0.0, 1.0);
  double value;
  if (config.growth != PiecewiseLinearGrowth::kLogistic) {
    value = prediction.mean;
    if (!spread.target_deviations.empty()) value += piecewise_empirical_quantile(spread.target_deviations, p);
    value += z * spread.target_std;
  } else {
    double x = spread.transformed_centre;
    if (!spread.transformed_deviations.empty()) x += piecewise_empirical_quantile(spread.transformed_deviations, p);
    VL_ASSERT(bounds.has_cap, "validated logistic cap");
    x += z * spread.transformed_std;
    double v = logistic_map(x, bounds);
    // Pulls the value in from both ends by a margin relative to the range, with a fixed minimum
    // for narrow ranges. Floor 0 and cap 100 give 1e-10. The cap side is applied last and wins if
    // the two limits cross.
    double margin = std::max(std::fabs(bounds.cap - bounds.floor) * 1e-12, 2.220446049250313e-16);
    value = min_keep_nan(max_keep_nan(v, bounds.floor + margin), bounds.cap - margin);
  }
  json::Value row = json::Value::object();
  row.set("horizon", prediction.horizon);
  row.set("mean", prediction.mean);
  row.set("prediction", value);
  row.set("quantile", quantile);
  row.set("series_id", prediction.series_id);
  row.set("timestamp", format_timestamp_seconds(prediction.timestamp));
  return row;
}

// The separators keep fields from running together: series "s1" with text "23" differs from series
// "s12" with text "3". Rows lacking all three fields share one key, so the key is unique only for
// complete rows.
std::string prediction_row_key(const json::Value& row) {
  auto text = [&](std::string_view key) -> std::string {
    const json::Value* v = row.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  const json::Value* h = row.find("horizon");
  std::uint64_t horizon = h && h->is_u64() ? h->as_u64() : 0;
  std::string key = text("series_id");
  key.push_back('\x1f');
  key += text("timestamp");
  key.push_back('\x1f');
  key += std::to_string(horizon);
  return key;
}

}  // namespace venlora::forecasting::local
