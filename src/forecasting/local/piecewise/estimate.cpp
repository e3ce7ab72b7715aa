/*
 * Turns a fitted series into a point estimate with two spreads, and draws the random deviations
 * around it. The evaluation fills one row buffer through the linear predictor, then reads that
 * same row again for the coefficient variance, so the buffer must stay untouched in between. The
 * linear predictor it returns is what a caller hands on to the trend sampling, which multiplies
 * standard draws by the spread of the step and the slope of the growth curve. No state is kept
 * between calls apart from the caller's buffer.
 */
#include "forecasting/local/piecewise/estimate.hpp"

#include <algorithm>
#include <cmath>

#include "forecasting/local/piecewise/normal_quantile.hpp"
#include "support/random.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::local {

namespace {
// x^n by repeated squaring: an integer power, exact for the decays 0 and 1.
double integer_power(double x, std::uint64_t n) {
  double result = 1.0;
  // Each bit of n decides whether the current square joins the product: n = 5 (binary 101) takes x
  // and x^4. With n = 0 the loop is skipped and the result is 1, even for x = 0.
  while (n > 0) {
    if (n & 1u) result *= x;
    x *= x;
    n >>= 1;
  }
  return result;
}
}  // namespace

double piecewise_trend_adjustment(const PiecewiseLinearSeasonalConfig& c, const std::string& series_id, std::uint64_t h) {
  // The fallback works per step, not per series: a series with an entry for step 2 only still
  // takes the shared value at step 1.
  if (auto ps = c.trend_adjustments_by_series.find(series_id); ps != c.trend_adjustments_by_series.end())
    if (auto it = ps->second.find(h); it != ps->second.end()) return it->second;
  if (auto it = c.trend_adjustments.find(h); it != c.trend_adjustments.end()) return it->second;
  return 1.0;
}

double piecewise_residual_shock(const FittedPiecewiseLinearSeasonalSeries& s, const PiecewiseLinearSeasonalConfig& c,
                                std::uint64_t h) {
  if (!(c.residual_shock_window > 0 && c.residual_shock_scale > 0.0 && !s.residuals.empty())) return 0.0;
  // The window shrinks to the residuals there are. The guard above leaves w at 1 or more, so
  // last[0] exists and the mean never divides by zero.
  std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(c.residual_shock_window, s.residuals.size()));
  auto last = std::span<const double>(s.residuals).last(w);
  double sum = 0.0;
  for (double r : last) {
    if (r == 0.0 || !std::isfinite(r) || std::signbit(r) != std::signbit(last[0])) return 0.0;
    sum += r;
  }
  // Residuals 2 and 4 with scale 1 and decay 0.5 give a shock of 3 at step 1, 1.5 at step 2 and
  // 0.75 at step 3. The test for h = 0 keeps the unsigned subtraction from wrapping.
  double decay = integer_power(c.residual_shock_decay, h == 0 ? 0 : h - 1);
  return decay * c.residual_shock_scale * (sum / static_cast<double>(w));
}

CoreResult<PiecewisePointEstimate> evaluate_piecewise_trend(const PiecewiseSeriesView& view, double t,
                                                            const Timestamp& timestamp, std::uint64_t h,
                                                            const LogisticBounds& bounds, std::vector<double>& buffer) {
  const auto& s = view.series;
  const auto& c = view.config;
  // The multiplier has to be known before the row is filled, because it goes into the row context
  // as the multiplicative scale.
  const double m = piecewise_trend_multiplier(s.coefficients, s.changepoints, t, bounds, c);
  PiecewiseFeatureRowContext ctx{c, view.layout, s.changepoints, m, timestamp.days, &s.regressor_stats,
                                 RegressorLookup::future(&view.series_id, h)};
  const double g = VL_TRY(piecewise_linear_predictor(t, s.coefficients, ctx, buffer));
  const bool logistic = c.growth == PiecewiseLinearGrowth::kLogistic;
  if (logistic) VL_ASSERT(bounds.has_cap, "validated logistic cap");
  const double sg = logistic ? stable_sigmoid(g) : 0.0;
  const double base = logistic ? bounds.floor + (bounds.cap - bounds.floor) * sg : g;
  const double trend = piecewise_trend_value(s.coefficients, s.changepoints, t, bounds, c.growth);

  const double adjustment = piecewise_trend_adjustment(c, view.series_id, h);
  const double shock = piecewise_residual_shock(s, c, h);

  PiecewisePointEstimate est;
  est.linear_predictor = g;
  // The adjustment acts on the trend alone: base 120, trend 100 and adjustment 1.1 give 120 + 10 =
  // 130 before the shock, so the seasonal and event parts are not rescaled.
  est.prediction = base + (adjustment - 1.0) * trend + shock;

  const auto& cov = s.coefficient_covariance;
  const std::size_t n = buffer.size();
  double q = 0.0;
  // A covariance whose shape differs from the row is ignored, which leaves both spreads at 0
  // instead of indexing out of range.
  bool usable_cov = c.coefficient_uncertainty_scale > 0.0 && s.transformed_residual_scale > 0.0 && !cov.empty() &&
                    cov.size() == n &&
                    std::all_of(cov.begin(), cov.end(), [&](const std::vector<double>& r) { return r.size() == n; });
  if (usable_cov) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double inner = 0.0;
      for (std::size_t j = 0; j < n; ++j) inner += cov[i][j] * buffer[j];
      sum += buffer[i] * inner;
    }
    // Rounding can push the quadratic form slightly below zero. A NaN passes through this max and
    // is dropped by the finiteness test before the square root.
    q = std::max(sum, 0.0);
  }
  double linear_std = 0.0;
  if (q > 0.0 && std::isfinite(q))
    linear_std = std::sqrt(q) * c.coefficient_uncertainty_scale * s.transformed_residual_scale;
  // The linear spread is carried to the response scale by the slope of the curve: at sg = 0.5 with
  // a range of 100 the slope is 25, so 0.1 becomes 2.5.
  double slope = logistic ? std::fabs(sg * (1.0 - sg) * (bounds.cap - bounds.floor)) : 1.0;
  double response_std = slope * linear_std;
  est.response_std = std::isfinite(response_std) ? response_std : 0.0;
  est.linear_std = std::isfinite(linear_std) ? linear_std : 0.0;
  return est;
}

std::uint64_t fnv1a_series_hash(std::string_view series_id) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (char ch : series_id) {
    // Without the cast, bytes above 127 would be sign-extended where char is signed, and the hash
    // would depend on the platform.
    hash ^= static_cast<unsigned char>(ch);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

double piecewise_standard_draw(const PiecewiseLinearSeasonalConfig& config, std::uint64_t series_hash, std::uint64_t h,
                               std::uint64_t i) {
  const std::uint64_t x =
      (i * 0xBF58476D1CE4E5B9ull) ^ series_hash ^ config.uncertainty_seed ^ (h * 0x9E3779B97F4A7C15ull);
  const std::uint64_t z = SplitMix64(x).next_u64();
  double u = (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
  if (config.trend_uncertainty_policy == TrendUncertaintyPolicy::kNormal) return normal_quantile(u);
  // Inverse of the unit Laplace distribution, symmetric about 0.5: u = 0.25 gives about -0.693 and
  // u = 0.75 about 0.693.
  return u < 0.5 ? std::log(2.0 * u) : -std::log(2.0 * (1.0 - u));
}

std::vector<double> sample_interval_noise(const PiecewiseLinearSeasonalConfig& config, std::uint64_t series_hash,
                                          std::uint64_t h, double scale, std::uint64_t a, std::uint64_t b) {
  std::vector<double> out;
  // Must precede the reserve, where b - a would wrap for b below a.
  if (b <= a) return out;
  out.reserve(static_cast<std::size_t>(b - a));
  for (std::uint64_t i = a; i < b; ++i) out.push_back(piecewise_standard_draw(config, series_hash, h, i) * scale);
  return out;
}

double piecewise_trend_spread(const PiecewiseSeriesView& view, double t, std::uint64_t h) {
  const auto& c = view.config;
  const auto& s = view.series;
  if (c.uncertainty_samples == 0 || !(c.trend_uncertainty_scale > 0.0) || !(s.trend_delta_scale > 0.0) ||
      c.growth == PiecewiseLinearGrowth::kFlat)
    return 0.0;
  // Days past the end of the training history; a point on or before that end has no trend spread.
  double d = std::max(t - s.last_elapsed_days, 0.0);
  if (d == 0.0) return 0.0;
  double sigma = std::sqrt(static_cast<double>(h)) * (c.trend_uncertainty_scale * s.trend_delta_scale * d);
  return std::isfinite(sigma) ? sigma : 0.0;
}

double logistic_slope_factor(double x, const LogisticBounds& bounds, PiecewiseLinearGrowth growth) {
  if (growth != PiecewiseLinearGrowth::kLogistic) return 1.0;
  VL_ASSERT(bounds.has_cap, "validated logistic cap");
  double s = stable_sigmoid(x);
  return (1.0 - s) * ((bounds.cap - bounds.floor) * s);
}

std::vector<double> sample_trend_uncertainty(const PiecewiseSeriesView& view, double t, std::uint64_t h, double g,
                                             const LogisticBounds& bounds) {
  double sigma = piecewise_trend_spread(view, t, h);
  if (sigma == 0.0) return {};
  double slope = std::fabs(logistic_slope_factor(g, bounds, view.config.growth));
  // Far out on the logistic curve s rounds to 1 and the slope to 0, so the draws would all be
  // zero; the list is left empty instead.
  if (slope == 0.0 || !std::isfinite(slope)) return {};
  std::uint64_t hash = fnv1a_series_hash(view.series_id);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(view.config.uncertainty_samples));
  for (std::uint64_t i = 0; i < view.config.uncertainty_samples; ++i)
    out.push_back(piecewise_standard_draw(view.config, hash, h, i) * sigma * slope);
  return out;
}

}  // namespace venlora::forecasting::local
