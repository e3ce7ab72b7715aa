/*
 * Computes the numbers behind the LagPlus corrections: the holdout size, the seasonal bucket of a
 * date, shrunk means, leave-one-out corrections and forecast scores. The functions keep no state
 * and depend on their arguments alone. The leave-one-out pass collects group totals first and then
 * removes one residual at a time from them, instead of refitting the groups for each point.
 */
#include "forecasting/lag_plus/corrections.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace venlora::forecasting::lag_plus {

namespace {
// Days from 0001-01-01 (day 1) to 1970-01-01 (day 719163).
constexpr std::int64_t kUnixEpochDayNumber = 719163;
}  // namespace

CoreResult<std::uint64_t> holdout_window(std::uint64_t minimum, std::optional<std::uint64_t> configured) {
  if (configured) {
    // The comparison is strict so that the shortest series keeps at least one row for training:
    // with 5 rows, 4 is accepted and 5 is refused.
    if (*configured >= minimum)
      return invalid_input(fmt::format("LagPlus validation_window must be smaller than every series history; minimum "
                                       "history is {}, got {}",
                                       minimum, *configured));
    return *configured;
  }
  if (minimum < 5) return 1;
  // 12 rows give 2, and from 40 rows on the cap of 8 applies.
  return std::min<std::uint64_t>(minimum / 5, 8);
}

std::int64_t day_number(const Timestamp& t) { return static_cast<std::int64_t>(t.days) + kUnixEpochDayNumber; }

std::uint64_t seasonal_bucket(const Timestamp& t, std::uint64_t period) {
  const std::int64_t p = static_cast<std::int64_t>(period);
  // The remainder takes the sign of the day number, so days before year 1 need the shift: day -1
  // with period 7 gives -1 and then 6. The period must not be 0.
  std::int64_t r = day_number(t) % p;
  if (r < 0) r += p;
  return static_cast<std::uint64_t>(r);
}

std::optional<double> shrunk_mean(std::span<const double> values, double strength) {
  if (values.empty()) return std::nullopt;
  double s = -0.0;
  for (double x : values) s += x;
  const double n = static_cast<double>(values.size());
  // The second factor pulls small groups towards 0: values 2 and 4 with strength 2 give 3 * (2 /
  // 4) = 1.5. Strength 0 leaves the plain mean.
  const double c = (s / n) * (n / (n + strength));
  if (!std::isfinite(c)) return std::nullopt;
  return c;
}

namespace {

// The shrunk mean of `count` values summing to `sum`; 0 for none or when
// it is not finite (a correction without an entry).
double shrunk_or_zero(double sum, double count, double strength) {
  // Reached when the left-out point was the only one of its group; the division below would
  // otherwise be 0 / 0 at strength 0.
  if (count <= 0.0) return 0.0;
  const double c = (sum / count) * (count / (count + strength));
  return std::isfinite(c) ? c : 0.0;
}

struct Group {
  double sum = -0.0;
  double count = 0.0;
};

}  // namespace

std::vector<CorrectionParts> leave_one_out_corrections(std::span<const HoldoutResidual> residuals, double strength) {
  // The horizon totals must be complete before the next loop, because the seasonal sums subtract
  // corrections taken from them.
  std::map<std::uint64_t, Group> horizons;
  for (const auto& r : residuals) {
    Group& g = horizons[r.horizon];
    g.sum += r.value;
    g.count += 1.0;
  }
  auto horizon_of = [&](std::uint64_t h) {
    const Group& g = horizons.at(h);
    return shrunk_or_zero(g.sum, g.count, strength);
  };
  // Seasonal groups of what the horizon corrections leave, with the count
  // of each horizon in each bucket: leaving a point out moves its horizon's
  // correction, and so every bucket's share of that horizon.
  std::map<std::uint64_t, Group> buckets;
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> bucket_horizons;
  std::map<std::size_t, std::vector<std::size_t>> series;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const auto& r = residuals[i];
    series[r.series].push_back(i);
    if (!r.bucket) continue;
    Group& g = buckets[*r.bucket];
    g.sum += r.value - horizon_of(r.horizon);
    g.count += 1.0;
    bucket_horizons[{*r.bucket, r.horizon}] += 1.0;
  }

  std::vector<CorrectionParts> out(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const auto& r = residuals[i];
    const Group& own = horizons.at(r.horizon);
    const double full = horizon_of(r.horizon);
    const double without = shrunk_or_zero(own.sum - r.value, own.count - 1.0, strength);
    const double moved = without - full;
    // Example with strength 0 and values 1 and 3 sharing horizon and bucket: full is 2 and the
    // bucket sums to 0. Leaving out 3 gives without 1 and moved -1; the sum becomes 0 - (3 - 2) =
    // -1, then -1 - 1 * -1 = 0, which is the remaining 1 less its new correction 1.
    auto seasonal = [&](const std::optional<std::uint64_t>& bucket) {
      if (!bucket) return 0.0;
      const Group& g = buckets.at(*bucket);
      double sum = g.sum, count = g.count;
      auto shared = bucket_horizons.find({*bucket, r.horizon});
      double same_horizon = shared == bucket_horizons.end() ? 0.0 : shared->second;
      if (bucket == r.bucket) {
        sum -= r.value - full;
        count -= 1.0;
        same_horizon -= 1.0;
      }
      sum -= same_horizon * moved;
      return shrunk_or_zero(sum, count, strength);
    };
    // The other points of the series have other horizons, whose
    // corrections leaving this point does not move.
    double rest = -0.0, others = 0.0;
    for (const std::size_t j : series.at(r.series)) {
      if (j == i) continue;
      const auto& o = residuals[j];
      rest += o.value - horizon_of(o.horizon) - seasonal(o.bucket);
      others += 1.0;
    }
    // A series with a single residual has no others, so its series part is 0.
    out[i] = CorrectionParts{without, seasonal(r.bucket), shrunk_or_zero(rest, others, strength)};
  }
  return out;
}

double HoldoutScores::under(ForecastObjective objective) const {
  switch (objective.kind) {
    case ForecastObjective::Kind::kRmse:
      return rmse;
    case ForecastObjective::Kind::kWape:
      return wape;
    case ForecastObjective::Kind::kRmseWape:
      return rmse_wape;
  }
  return rmse_wape;
}

// Actuals 10 and 30 with forecasts 11 and 37 give rmse 5, normalized 5 / 20 = 0.25, wape 8 / 40 =
// 0.2 and a combined 0.225.
HoldoutScores holdout_scores(std::span<const double> actual, std::span<const double> forecast) {
  const double n = static_cast<double>(actual.size());
  double squares = 0.0, absolute_errors = 0.0, absolute_actuals = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double e = forecast[i] - actual[i];
    squares += e * e;
    absolute_errors += std::fabs(e);
    absolute_actuals += std::fabs(actual[i]);
  }
  HoldoutScores s;
  s.rmse = std::sqrt(squares / n);
  const double mean_absolute = absolute_actuals / n;
  if (mean_absolute > 0.0)
    s.normalized_rmse = s.rmse / mean_absolute;
  else
    s.normalized_rmse = squares == 0.0 ? 0.0 : s.rmse / 1e-12;
  // A wrong forecast of an all-zero holdout must not tie with an exact one.
  s.wape = absolute_actuals > 0.0 ? absolute_errors / absolute_actuals : absolute_errors;
  s.rmse_wape = (s.normalized_rmse + s.wape) * 0.5;
  return s;
}

}  // namespace venlora::forecasting::lag_plus
