/*
 * Turns two lanes' co-movement into seven factors, one per weekday class. Steps where both lanes
 * are observed are sorted into weekday buckets; a bucket with three or more pairs gets its own
 * correlation, and a smaller one falls back to the pair's overall correlation. The row overload
 * copies its lanes into columns and hands them to the column overload, so both give the same
 * weights for the same data.
 */
#include "geo_st/market/lanes/weekday_weights.hpp"

#include <algorithm>
#include <cmath>

namespace venlora::geo_st {

namespace {

// Two-pass Pearson correlation, 0 when negative, NaN or on a flat series.
double weekday_correlation(const WeekdayPairs& p) {
  const std::size_t n = p.source.size();
  double sx = 0.0, sy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sx += p.source[i];
    sy += p.partner[i];
  }
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double cov = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = p.source[i] - mx, dy = p.partner[i] - my;
    cov += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // NaN sums pass this test and are turned into 0 by the last comparison instead.
  if (sxx <= 1e-12 || syy <= 1e-12) return 0.0;
  const double c = cov / std::sqrt(sxx * syy);
  return c > 0.0 ? c : 0.0;
}

}  // namespace

WeekdayPairs collect_weekday_pairs(const ValueRows& values, const FlagRows& observed,
                                   const std::vector<std::int64_t>& timestamps, std::size_t source,
                                   std::size_t partner, std::uint32_t w) {
  WeekdayPairs out;
  const std::size_t steps = std::min({values.size(), observed.size(), timestamps.size()});
  for (std::size_t t = 0; t < steps; ++t)
    if (observed[t].at(source) && observed[t].at(partner) && weekday_class(timestamps[t]) == w) {
      out.source.push_back(values[t].at(source));
      out.partner.push_back(values[t].at(partner));
    }
  return out;
}

std::vector<double> weekday_comovement_weights(LaneColumn source, LaneColumn partner,
                                               std::span<const std::uint8_t> weekdays, double base) {
  // One pass gathers every weekday's pairs in time order, as
  // collect_weekday_pairs would for each weekday in turn.
  std::array<WeekdayPairs, 7> by_weekday;
  const std::size_t steps = std::min({source.values.size(), partner.values.size(), weekdays.size()});
  for (std::size_t t = 0; t < steps; ++t) {
    if (!source.seen[t] || !partner.seen[t]) continue;
    // The weekday class is used as an index without a check, so it must be below 7.
    auto& bucket = by_weekday[weekdays[t]];
    bucket.source.push_back(source.values[t]);
    bucket.partner.push_back(partner.values[t]);
  }
  std::vector<double> weights(7);
  for (std::uint32_t w = 0; w < 7; ++w) {
    const WeekdayPairs& pairs = by_weekday[w];
    const double c = pairs.source.size() < 3 ? base : weekday_correlation(pairs);
    // With base 0.5 and a weekday correlation of 0.8 the weight is 0.5 + 0.5 * (0.24 + 0.35) =
    // 0.795. A weekday with under three pairs uses c = base, which reduces to 0.5 + 0.5 * base =
    // 0.75. The cap absorbs rounding above 1.
    weights[w] = std::min(0.5 + 0.5 * (0.3 * c + 0.7 * base), 1.0);
  }
  return weights;
}

std::vector<double> weekday_comovement_weights(const ValueRows& values, const FlagRows& observed,
                                               const std::vector<std::int64_t>& timestamps, std::size_t source,
                                               std::size_t partner, double base) {
  const std::size_t steps = std::min({values.size(), observed.size(), timestamps.size()});
  std::vector<double> xs(steps), ys(steps);
  std::vector<std::uint8_t> xo(steps), yo(steps), weekdays(steps);
  for (std::size_t t = 0; t < steps; ++t) {
    xo[t] = observed[t].at(source);
    yo[t] = observed[t].at(partner);
    xs[t] = values[t].at(source);
    ys[t] = values[t].at(partner);
    weekdays[t] = static_cast<std::uint8_t>(weekday_class(timestamps[t]));
  }
  // The spans passed on view these local vectors, which live until the weights are returned.
  return weekday_comovement_weights(LaneColumn{xs, xo}, LaneColumn{ys, yo}, weekdays, base);
}

}  // namespace venlora::geo_st
