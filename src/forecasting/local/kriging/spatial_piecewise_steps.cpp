/*
 * Prepares the inputs of a kriging correction on per-series forecasts and applies the result to
 * their intervals. The lookup steps turn rows or series ids into kriging points, in input order,
 * and return an invalid-input error for an id without an entry instead of skipping it. The
 * interval step joins base interval, base mean and kriging result through the prediction key and
 * the series id, shrinks the correction as the horizon grows, and widens each side around the
 * moved centre. The functions keep no state between calls.
 */
#include "forecasting/local/kriging/spatial_piecewise_steps.hpp"

#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "forecasting/local/piecewise/normal_quantile.hpp"

namespace venlora::forecasting::local {

namespace {

// max and min where a NaN operand yields the other one.
double max_or_other(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
double min_or_other(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

}  // namespace

CoreResult<std::vector<geostats::kriging::KrigingTarget>> spatial_piecewise_row_coordinates(
    std::span<const std::size_t> positions, std::span<const ForecastRow> rows, const SeriesCoordinates& coordinates) {
  std::vector<geostats::kriging::KrigingTarget> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) {
    // A bad index is a caller's mistake and asserts, while a missing coordinate below is a data
    // problem and returns an error. Repeated positions give repeated targets, so result i belongs
    // to positions[i].
    VL_ASSERT(p < rows.size(), "spatial piecewise row index out of range");
    auto it = coordinates.find(rows[p].series_id);
    if (it == coordinates.end())
      return invalid_input(fmt::format("missing spatial piecewise kriging coordinate for series {}", rows[p].series_id));
    out.push_back({it->second.first, it->second.second});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> spatial_piecewise_cutoff_texts(
    const std::map<std::string, Timestamp>& cutoffs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(cutoffs.size());
  for (const auto& [id, t] : cutoffs) out.emplace_back(id, format_timestamp_seconds(t));
  return out;
}

CoreResult<std::vector<geostats::kriging::KrigingObservation>> spatial_piecewise_residual_observations(
    std::span<const std::string> series_ids, const SeriesCoordinates& coordinates,
    const std::map<std::string, double>& residual_levels) {
  std::vector<geostats::kriging::KrigingObservation> out;
  out.reserve(series_ids.size());
  for (const auto& id : series_ids) {
    auto xy = coordinates.find(id);
    if (xy == coordinates.end())
      return invalid_input(fmt::format("missing spatial piecewise kriging coordinate for series {}", id));
    auto level = residual_levels.find(id);
    if (level == residual_levels.end())
      return invalid_input(fmt::format("missing residual kriging level for series {}", id));
    out.push_back({xy->second.first, xy->second.second, level->second});
  }
  return out;
}

std::map<std::string, FutureRegressorMap> expand_spatial_regressor_paths(
    const std::map<std::string, std::map<std::string, double>>& last_values, std::uint64_t horizon) {
  std::map<std::string, FutureRegressorMap> out;
  for (const auto& [id, values] : last_values) {
    // The entry is created before its values are read, so a series without regressors still
    // appears, with an empty map.
    FutureRegressorMap& paths = out[id];
    for (const auto& [name, value] : values)
      paths.emplace(name, std::vector<double>(static_cast<std::size_t>(horizon), value));
  }
  return out;
}

// Steps count from 1: horizon 0 is outside the domain, because the unsigned subtraction would wrap
// to a huge exponent.
double shrinkage_factor(double residual_shrinkage, std::uint64_t horizon) {
  // Repeated squaring on the integer exponent: 0^0 is 1, so a shrinkage of 0
  // keeps the first step's correction whole.
  std::uint64_t e = horizon - 1;
  double base = residual_shrinkage;
  double out = 1.0;
  // For a shrinkage of 0.5 at horizon 4 the exponent is 3: out becomes 0.5, then 0.5 * 0.25 =
  // 0.125, and the loop ends.
  while (e != 0) {
    if (e & 1u) out *= base;
    base *= base;
    e >>= 1u;
  }
  return out;
}

double clamp_logistic(double m, double floor, double cap) {
  if (std::isnan(m)) return m;
  // The cap is applied last, so it wins if the two bounds ever cross; a NaN bound leaves m as it
  // is on that side.
  return min_or_other(max_or_other(m, floor), cap);
}

CoreResult<std::vector<ForecastIntervalPrediction>> build_spatial_piecewise_intervals(
    std::span<const ForecastIntervalPrediction> base_intervals, const std::map<std::string, double>& base_means,
    const std::map<std::string, SeriesKrigingResult>& results, double residual_shrinkage,
    const PiecewiseLinearSeasonalConfig& config) {
  const bool logistic = config.growth == PiecewiseLinearGrowth::kLogistic;
  std::vector<ForecastIntervalPrediction> out;
  out.reserve(base_intervals.size());
  for (const auto& b : base_intervals) {
    // base_means must be keyed by the same function with the same three parts, or the lookup below
    // fails.
    const std::string key = spatial_prediction_key(b.series_id, b.timestamp, b.horizon);
    auto mean = base_means.find(key);
    if (mean == base_means.end()) return invalid_input(fmt::format("missing base prediction for spatial interval {}", key));
    const double m = mean->second;
    // The half-widths further down are distances from m, so m must lie between the bounds; a mean
    // equal to a bound is accepted.
    if (b.lower > m || m > b.upper)
      return invalid_input(fmt::format("base interval for {} does not contain its prediction mean", key));
    const double factor = shrinkage_factor(residual_shrinkage, b.horizon);
    auto result = results.find(b.series_id);
    // A series without a kriging result gets no correction and no extra spread, so its interval
    // keeps its base widths.
    const double correction = result == results.end() ? 0.0 : factor * result->second.mean;
    const LogisticBounds bounds =
        VL_TRY(resolve_logistic_floor_cap(RegressorLookup::future(&b.series_id, b.horizon), config));
    double centre = m + correction;
    if (logistic) {
      VL_ASSERT(bounds.has_cap, "validated logistic cap");
      centre = clamp_logistic(centre, bounds.floor, bounds.cap);
    }
    // The two-sided level becomes an upper quantile: 0.9 gives (0.9 + 1) / 2 = 0.95, about 1.645.
    // With variance 4 and factor 0.5, g is 0.5 * 2 * 1.645 = 1.645.
    const double g = result == results.end()
                         ? 0.0
                         : factor * std::sqrt(result->second.variance) * normal_quantile((b.level + 1.0) * 0.5);
    // The sides are widened separately, so an asymmetric interval stays asymmetric. A base
    // distance of 3 and a spread of 4 give 5; the result is not below the base distance.
    double lower = centre - std::hypot(m - b.lower, g);
    double upper = centre + std::hypot(b.upper - m, g);
    if (logistic) {
      lower = max_or_other(lower, bounds.floor);
      upper = min_or_other(upper, bounds.cap);
    }
    out.push_back({b.series_id, b.timestamp, b.horizon, std::string(kSpatialPiecewiseModelName), b.level, lower, upper});
  }
  return out;
}

}  // namespace venlora::forecasting::local
