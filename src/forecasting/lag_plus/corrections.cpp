#include "forecasting/lag_plus/corrections.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace venlora::forecasting::lag_plus {

namespace {
// Days from 0001-01-01 (day 1) to 1970-01-01 (day 719163).
constexpr std::int64_t kUnixEpochDayNumber = 719163;
}  // namespace

CoreResult<std::uint64_t> holdout_window(std::uint64_t minimum, std::optional<std::uint64_t> configured) {
  if (configured) {
    if (*configured >= minimum)
      return invalid_input(fmt::format("LagPlus validation_window must be smaller than every series history; minimum "
                                       "history is {}, got {}",
                                       minimum, *configured));
    return *configured;
  }
  if (minimum < 5) return 1;
  return std::min<std::uint64_t>(minimum / 5, 8);
}

std::int64_t day_number(const Timestamp& t) { return static_cast<std::int64_t>(t.days) + kUnixEpochDayNumber; }

std::uint64_t seasonal_bucket(const Timestamp& t, std::uint64_t period) {
  const std::int64_t p = static_cast<std::int64_t>(period);
  std::int64_t r = day_number(t) % p;
  if (r < 0) r += p;
  return static_cast<std::uint64_t>(r);
}

std::optional<double> shrunk_mean(std::span<const double> values, double strength) {
  if (values.empty()) return std::nullopt;
  double s = -0.0;
  for (double x : values) s += x;
  const double n = static_cast<double>(values.size());
  const double c = (s / n) * (n / (n + strength));
  if (!std::isfinite(c)) return std::nullopt;
  return c;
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
