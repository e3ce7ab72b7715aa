#include "geo_st/rows/forecast_guard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <string>

namespace venlora::geo_st {

namespace {

// A drift counts only where it stands out of the steps' own scatter by this
// many standard errors, so noise, a season or a random walk shows none.
constexpr double kGuardDriftSignificance = 3.0;
constexpr double kGuardRangeMultiple = 100.0;

struct GuardDrift {
  double mean = 0.0;        // mean step
  double uncertainty = 0.0;  // its standard error times the significance
  bool known = false;        // at least two steps
};

// The mean of the steps z[t + 1] - z[t] of one node for t in [first, last),
// over the steps whose ends are both finite.
GuardDrift guard_drift(const std::vector<std::vector<double>>& history, std::size_t node, std::size_t first,
                       std::size_t last) {
  double sum = 0.0;
  std::uint64_t count = 0;
  const auto step_at = [&](std::size_t t, double& d) {
    if (node >= history[t].size() || node >= history[t + 1].size()) return false;
    d = history[t + 1][node] - history[t][node];
    return std::isfinite(d);
  };
  double d = 0.0;
  for (std::size_t t = first; t < last; ++t)
    if (step_at(t, d)) {
      sum += d;
      ++count;
    }
  GuardDrift out;
  if (count < 2) return out;
  out.mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (std::size_t t = first; t < last; ++t)
    if (step_at(t, d)) squares += (d - out.mean) * (d - out.mean);
  const double deviation = std::sqrt(squares / static_cast<double>(count - 1));
  out.uncertainty = kGuardDriftSignificance * deviation / std::sqrt(static_cast<double>(count));
  out.known = std::isfinite(out.mean) && std::isfinite(out.uncertainty);
  return out;
}

// The least-squares slope of one node over time, less its significance's
// worth of standard errors, widened for residuals that follow one another
// (a season, a wandering level); 0 where it does not stand out.
double guard_fitted_slope(const std::vector<std::vector<double>>& history, std::size_t node) {
  const auto value = [&](std::size_t t, double& v) {
    if (node >= history[t].size()) return false;
    v = history[t][node];
    return std::isfinite(v);
  };
  double v = 0.0, t_sum = 0.0, v_sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < history.size(); ++t)
    if (value(t, v)) {
      t_sum += static_cast<double>(t);
      v_sum += v;
      ++count;
    }
  if (count < 3) return 0.0;
  const double t_mean = t_sum / static_cast<double>(count), v_mean = v_sum / static_cast<double>(count);
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t t = 0; t < history.size(); ++t)
    if (value(t, v)) {
      const double dt = static_cast<double>(t) - t_mean;
      sxx += dt * dt;
      sxy += dt * (v - v_mean);
    }
  const double slope = sxy / sxx;
  double squares = 0.0, lagged = 0.0, previous = 0.0;
  bool has_previous = false;
  for (std::size_t t = 0; t < history.size(); ++t) {
    if (!value(t, v)) {
      has_previous = false;
      continue;
    }
    const double e = (v - v_mean) - slope * (static_cast<double>(t) - t_mean);
    squares += e * e;
    if (has_previous) lagged += e * previous;
    previous = e;
    has_previous = true;
  }
  const double r = squares > 0.0 ? std::max(lagged / squares, 0.0) : 0.0;
  if (!(r < 1.0)) return 0.0;
  const double error = std::sqrt(squares / static_cast<double>(count - 2) / sxx) * std::sqrt((1.0 + r) / (1.0 - r));
  const double shown = std::fabs(slope) - kGuardDriftSignificance * error;
  return std::isfinite(shown) && shown > 0.0 ? shown : 0.0;
}

// A history that moves the same way at every step grows where the logarithm
// of its step sizes climbs beyond its significance's worth of standard
// errors: the rate is the exponential of that slope and the last step the
// fitted one, which an exponential history gives exactly however fast it
// grows.
std::optional<std::pair<double, double>> guard_steady_growth(const std::vector<std::vector<double>>& history,
                                                            std::size_t node) {
  const std::size_t steps = history.size() - 1;
  std::vector<double> logs;
  logs.reserve(steps);
  bool rising = false;
  for (std::size_t t = 0; t < steps; ++t) {
    if (node >= history[t].size() || node >= history[t + 1].size()) return std::nullopt;
    const double d = history[t + 1][node] - history[t][node];
    if (!std::isfinite(d) || d == 0.0 || (t > 0 && (d > 0.0) != rising)) return std::nullopt;
    rising = d > 0.0;
    logs.push_back(std::log(std::fabs(d)));
  }
  if (logs.size() < 3) return std::nullopt;
  const double n = static_cast<double>(logs.size());
  const double t_mean = (n - 1.0) / 2.0;
  double l_mean = 0.0;
  for (double l : logs) l_mean += l;
  l_mean /= n;
  double sxx = 0.0, sxy = 0.0;
  for (std::size_t t = 0; t < logs.size(); ++t) {
    const double dt = static_cast<double>(t) - t_mean;
    sxx += dt * dt;
    sxy += dt * (logs[t] - l_mean);
  }
  const double slope = sxy / sxx;
  double squares = 0.0;
  for (std::size_t t = 0; t < logs.size(); ++t) {
    const double e = logs[t] - l_mean - slope * (static_cast<double>(t) - t_mean);
    squares += e * e;
  }
  const double error = std::sqrt(squares / (n - 2.0) / sxx);
  if (!(slope - kGuardDriftSignificance * error > 0.0)) return std::nullopt;
  const double rate = std::exp(slope), last_step = std::exp(l_mean + slope * (n - 1.0 - t_mean));
  if (!std::isfinite(rate) || !(rate > 1.0) || !std::isfinite(last_step)) return std::nullopt;
  return std::pair{last_step, rate};
}

}  // namespace

ForecastStepGuard::ForecastStepGuard(const std::vector<std::vector<double>>& history) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  std::size_t nodes = 0;
  for (const auto& row : history) {
    nodes = std::max(nodes, row.size());
    for (double v : row)
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  }
  if (lo > hi) lo = hi = 0.0;
  lo_ = lo;
  hi_ = hi;
  // A constant history spans nothing; one scale unit stands in for it.
  span_ = hi > lo ? hi - lo : 1.0;
  if (history.size() < 3) return;
  const std::size_t steps = history.size() - 1;
  const std::size_t half = steps / 2;
  for (std::size_t i = 0; i < nodes; ++i) {
    const GuardDrift whole = guard_drift(history, i, 0, steps);
    if (whole.known) trend_ = std::max(trend_, std::fabs(whole.mean) - whole.uncertainty);
    trend_ = std::max(trend_, guard_fitted_slope(history, i));
    if (const auto steady = guard_steady_growth(history, i)) {
      growth_.push_back({steady->first, steady->second});
      continue;
    }
    // Growth: both halves drift the same way, the later one by more than
    // either's uncertainty allows. Its rate is the ratio of the two mean
    // steps over the distance between the halves, which an exponential
    // history gives exactly.
    const GuardDrift early = guard_drift(history, i, 0, half);
    const GuardDrift late = guard_drift(history, i, steps - half, steps);
    if (!early.known || !late.known || (early.mean > 0.0) != (late.mean > 0.0)) continue;
    const double a = std::fabs(early.mean), b = std::fabs(late.mean);
    if (!(a > early.uncertainty) || !(b - late.uncertainty > a + early.uncertainty)) continue;
    const double rate = std::pow(b / a, 1.0 / static_cast<double>(steps - half));
    if (!(rate > 1.0) || !std::isfinite(rate)) continue;
    // The last of `half` steps growing by `rate` whose mean is b.
    const double h = static_cast<double>(half);
    const double last_step = b * h * (rate - 1.0) / (rate - std::pow(rate, 1.0 - h));
    if (std::isfinite(last_step) && last_step > 0.0) growth_.push_back({last_step, rate});
  }
}

double ForecastStepGuard::allowance(std::uint64_t step) const {
  const double k = static_cast<double>(step);
  double travel = trend_ * k;
  // The sum of the next k steps of each growing node, last_step * r^j for
  // j = 1 .. k; it may reach infinity, which bounds nothing.
  for (const Growth& g : growth_)
    travel = std::max(travel, g.last_step * g.rate * std::expm1(k * std::log(g.rate)) / (g.rate - 1.0));
  return kGuardRangeMultiple * (span_ + travel);
}

GeoStStatus ForecastStepGuard::check(std::string_view model, std::uint64_t step, std::span<const double> standardised,
                                     std::span<const double> in_units) const {
  bool inside = true;
  double lo = lo_, hi = hi_;
  for (double v : standardised) {
    if (!std::isfinite(v)) inside = false;
    else {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  for (double v : in_units)
    if (!std::isfinite(v)) inside = false;
  if (inside && (lo < lo_ || hi > hi_)) {
    const double reach = allowance(step);
    inside = lo >= lo_ - reach && hi <= hi_ + reach;
  }
  if (inside) return {};
  return std::unexpected(runaway(model, step));
}

GeoStError ForecastStepGuard::runaway(std::string_view model, std::uint64_t step) {
  return GeoStError::invalid_frame(std::string(model) + " forecast runs away at step " + std::to_string(step) +
                                   ": a value is not finite or beyond 100 times the training magnitude");
}

}  // namespace venlora::geo_st
