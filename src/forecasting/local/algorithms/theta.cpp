/*
 * Fits the theta method to one series and forecasts from the fit. fit_theta_series removes an
 * optional season, takes a least-squares slope and an exponentially smoothed level from the
 * adjusted values, and keeps them with the pattern in ThetaSeriesState. theta_forecasts condenses
 * that state into a basis once and evaluates it for each step. In-sample values are built only on
 * request; their levels and slopes use earlier rows alone after row 0, though the seasonal pattern
 * comes from the whole series.
 */
#include "forecasting/local/algorithms/theta.hpp"

#include "forecasting/local/algorithms/series_kernels.hpp"

#include <cmath>

#include <fmt/format.h>

#include "support/cancel.hpp"

namespace venlora::forecasting::local {

std::string_view seasonality_mode_name(SeasonalityMode mode) {
  return mode == SeasonalityMode::additive ? "additive" : "multiplicative";
}

namespace {

CoreResult<ThetaSeasonality> make_seasonality(std::uint64_t season_length, SeasonalityMode mode) {
  // Later code takes remainders by the season length and divides by it, so zero must be stopped
  // here.
  if (season_length <= 1) return invalid_input("season_length must be greater than 1 for theta seasonality");
  return ThetaSeasonality{season_length, mode};
}

}  // namespace

CoreResult<ThetaSeasonality> theta_additive_seasonality(std::uint64_t season_length) {
  return make_seasonality(season_length, SeasonalityMode::additive);
}

CoreResult<ThetaSeasonality> theta_multiplicative_seasonality(std::uint64_t season_length) {
  return make_seasonality(season_length, SeasonalityMode::multiplicative);
}

CoreResult<void> validate_theta_alpha(double theta, double alpha) {
  // The last test catches a theta so small that its reciprocal overflows, such as 1e-310. The
  // weight 1 - 1 / theta is 0 for theta 1, which drops the trend, and 0.5 for theta 2.
  if (!(std::isfinite(theta) && theta > 0.0 && std::isfinite(1.0 - 1.0 / theta)))
    return invalid_input("theta must be a positive finite value with a finite reciprocal");
  if (!(std::isfinite(alpha) && alpha > 0.0 && alpha <= 1.0)) return invalid_input("alpha must be finite and in (0, 1]");
  return {};
}

// Multiplies one factor at a time, the same products as the running power in
// theta_in_sample_adjusted, so both round alike. The cost grows with n, and n = 0 gives 1.
double integer_power(double base, std::uint64_t n) {
  double p = 1.0;
  for (std::uint64_t i = 0; i < n; ++i) p *= base;
  return p;
}

// Averages each phase and centres the averages around zero. For y = 1, 3, 3, 5 and m = 2 the phase
// means are 2 and 4, their mean is 3 and the pattern is -1, 1. Needs at least m values, or a phase
// would divide by a zero count.
std::vector<double> phase_mean_pattern(std::span<const double> y, std::uint64_t m) {
  std::vector<double> sums(m, 0.0);
  std::vector<double> counts(m, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    sums[i % m] += y[i];
    counts[i % m] += 1.0;
  }
  std::vector<double> pattern(m);
  for (std::size_t k = 0; k < m; ++k) pattern[k] = sums[k] / counts[k];
  double c = 0.0;
  for (double v : pattern) c += v;
  c /= static_cast<double>(m);
  for (double& v : pattern) v -= c;
  return pattern;
}

namespace {

// The sums of y[j ... j + m - 1] for j = 0 ... n - m, by a running sum that
// starts afresh every m windows, so that its rounding stays that of one window.
std::vector<double> window_sums(std::span<const double> y, std::uint64_t m) {
  // Needs y.size() >= m, as the unsigned difference would wrap otherwise. Ten values with m = 4
  // give 7 windows.
  const std::size_t count = y.size() - m + 1;
  std::vector<double> sums(count);
  double running = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    if (j % m == 0) {
      running = 0.0;
      for (std::size_t i = j; i < j + m; ++i) running += y[i];
    } else {
      // Slides the window by one: the value entering on the right is added and the one leaving on
      // the left is taken off.
      running += y[j + m - 1] - y[j - 1];
    }
    sums[j] = running;
  }
  return sums;
}

// Classical decomposition indices: the series less (or divided by) its
// centred moving average of one season (2 x m for even m), averaged by phase
// over the positions where the average is defined. Needs n >= 2m, which
// leaves every phase at least one such position.
std::vector<double> decomposition_pattern(std::span<const double> y, std::uint64_t m, bool multiplicative) {
  const std::size_t n = y.size();
  const std::size_t half = m / 2;
  const bool even = m % 2 == 0;
  const std::vector<double> sums = window_sums(y, m);
  const double md = static_cast<double>(m);
  std::vector<double> phase_sums(m, 0.0);
  std::vector<double> counts(m, 0.0);
  // The bounds keep the whole centred window inside the series; for even m they also keep j + 1
  // within sums.
  for (std::size_t i = half; i + half < n; ++i) {
    const std::size_t j = i - half;
    // An even season has no middle row, so two neighbouring windows are averaged. For m = 4 this
    // is (y[j] + 2y[j+1] + 2y[j+2] + 2y[j+3] + y[j+4]) / 8, centred on row j + 2.
    const double trend = even ? (sums[j] + sums[j + 1]) / (2.0 * md) : sums[j] / md;
    phase_sums[i % m] += multiplicative ? y[i] / trend : y[i] - trend;
    counts[i % m] += 1.0;
  }
  std::vector<double> pattern(m);
  for (std::size_t k = 0; k < m; ++k) pattern[k] = phase_sums[k] / counts[k];
  double c = 0.0;
  for (double v : pattern) c += v;
  c /= md;
  // Scales the indices to mean 1, or shifts them to mean 0, so that removing the season leaves the
  // overall level to the adjusted series.
  for (double& v : pattern) v = multiplicative ? v / c : v - c;
  return pattern;
}

}  // namespace

CoreResult<SeasonalAdjustment> theta_seasonal_adjustment(std::string_view series_id, std::span<const double> y,
                                                         const std::optional<ThetaSeasonality>& seasonality) {
  if (!seasonality) return SeasonalAdjustment{std::vector<double>(y.begin(), y.end()), std::nullopt};
  const std::size_t n = y.size();
  const std::uint64_t m = seasonality->season_length;
  // m > 1 by construction; 2m cannot overflow a size that also bounds n.
  if (m > n / 2)
    return invalid_input(fmt::format("series {} requires at least two full seasonal cycles for theta seasonality", series_id));
  const bool multiplicative = seasonality->mode == SeasonalityMode::multiplicative;
  if (multiplicative) {
    // Positive values keep the moving average positive, and with it the ratios and indices that
    // are later divided by. The negated test rejects NaN as well.
    for (double v : y)
      if (!(v > 0.0))
        return invalid_input(fmt::format("series {} uses multiplicative seasonality but contains non-positive values", series_id));
  }
  std::vector<double> pattern = decomposition_pattern(y, m, multiplicative);
  std::vector<double> adjusted =
      multiplicative ? deseasonalize_multiplicative(y, pattern, 0) : deseasonalize_additive(y, pattern, 0);
  return SeasonalAdjustment{std::move(adjusted), std::move(pattern)};
}

std::vector<double> simple_exponential_smoothing(std::span<const double> x, double alpha) {
  std::vector<double> s(x.size());
  if (x.empty()) return s;
  s[0] = x[0];
  for (std::size_t i = 1; i < x.size(); ++i) s[i] = alpha * x[i - 1] + (1.0 - alpha) * s[i - 1];
  return s;
}

// Both spans must be non-empty, since back() is taken from each.
double theta_final_level(std::span<const double> a, std::span<const double> s, double alpha) {
  return alpha * a.back() + (1.0 - alpha) * s.back();
}

double least_squares_slope(std::span<const double> v) {
  const std::size_t k = v.size();
  if (k == 0) return 0.0;
  double mean = 0.0;
  for (double x : v) mean += x;
  mean /= static_cast<double>(k);
  const double t_mean = static_cast<double>(k - 1) * 0.5;
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t t = 0; t < k; ++t) {
    double u = static_cast<double>(t) - t_mean;
    sxy += u * (v[t] - mean);
    sxx += u * u;
  }
  // A single value has no spread in time and gets slope 0. For 1, 3, 5 the sums are sxy = 4 and
  // sxx = 2, so the slope is 2.
  return sxx == 0.0 ? 0.0 : sxy / sxx;
}

CoreResult<std::vector<double>> expanding_slopes(std::span<const double> a) {
  std::vector<double> b(a.size(), 0.0);
  if (a.empty()) return b;
  // Running mean and co-moment of (position, value), one point at a time:
  // adding point t moves the time mean from (t - 1)/2 to t/2.
  double mean = a[0];
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t t = 1; t < a.size(); ++t) {
    // t points seen: b_t is their slope.
    b[t] = sxx == 0.0 ? 0.0 : sxy / sxx;
    // Polled once every 65536 rows to keep the loop cheap; a cancelled run returns an error and no
    // partial slopes.
    if (t % 65536 == 0 && cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    const double k = static_cast<double>(t);
    const double dx = (k + 1.0) * 0.5;
    mean += (a[t] - mean) / (k + 1.0);
    // dx is the distance of position t from the old time mean, while the value is measured from
    // the mean just updated; this mix of old and new means makes the co-moment exact, so mean must
    // be updated first. For a = 1, 3, the step t = 1 gives sxy = 1 and sxx = 0.5, hence slope 2 at
    // t = 2.
    sxy += dx * (a[t] - mean);
    sxx += dx * (k * 0.5);
  }
  return b;
}

void theta_in_sample_adjusted(std::span<const double> a, std::span<const double> s, std::span<const double> slopes,
                              double theta, double alpha, std::span<double> out) {
  if (a.empty()) return;
  out[0] = a[0];
  const double weight = 1.0 - 1.0 / theta;
  const double decay = 1.0 - alpha;
  const double inv_alpha = 1.0 / alpha;
  double power = 1.0;
  for (std::size_t t = 1; t < a.size(); ++t) {
    power *= decay;
    // The bracket is (1 - (1 - alpha)^t) / alpha, which makes up for the lag of the smoothed level
    // behind a trend. With alpha 0.5 it is 1 at t = 1, 1.5 at t = 2 and approaches 2.
    out[t] = s[t] + weight * slopes[t] * (inv_alpha - power / alpha);
  }
}

double reseasonalize(double value, std::uint64_t t, const std::optional<std::vector<double>>& pattern,
                     const std::optional<ThetaSeasonality>& seasonality) {
  if (!pattern || !seasonality) return value;
  // t counts from the first row of the series, matching the offset 0 used when the season was
  // removed.
  double index = (*pattern)[t % pattern->size()];
  return seasonality->mode == SeasonalityMode::multiplicative ? value * index : value + index;
}

// Theta and alpha are not checked here and must already satisfy validate_theta_alpha. The last row
// supplies last_timestamp, so the rows must be in time order.
CoreResult<ThetaSeriesState> fit_theta_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                              double theta, double alpha,
                                              const std::optional<ThetaSeasonality>& seasonality, bool in_sample) {
  const std::size_t n = rows.size();
  if (n < 2) return invalid_input(fmt::format("series {} requires at least two rows for theta forecasting", series_id));
  std::vector<double> y = target_values(rows);
  auto adjusted = theta_seasonal_adjustment(series_id, y, seasonality);
  if (!adjusted) return std::unexpected(std::move(adjusted).error());
  SeasonalAdjustment& adjustment = *adjusted;
  const auto& a = adjustment.adjusted;
  ThetaSeriesState state;
  state.slope = least_squares_slope(a);
  std::vector<double> s = simple_exponential_smoothing(a, alpha);
  state.level = theta_final_level(a, s, alpha);
  if (in_sample) {
    std::vector<double> slopes = VL_TRY(expanding_slopes(a));
    std::vector<double> f(n);
    theta_in_sample_adjusted(a, s, slopes, theta, alpha, f);
    state.fitted.resize(n);
    state.residuals.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
      state.fitted[t] = reseasonalize(f[t], t, adjustment.pattern, seasonality);
      // Residuals are taken against the original targets, after the season has been put back.
      state.residuals[t] = y[t] - state.fitted[t];
    }
  }
  // Moved only now because the loop above still reads the pattern.
  state.seasonal_pattern = std::move(adjustment.pattern);
  state.observation_count = n;
  state.theta = theta;
  state.alpha = alpha;
  state.last_timestamp = rows.back().timestamp;
  return state;
}

// Works out once what does not change with the step, above all the power, which takes n
// multiplications. The pattern and seasonality are held by pointer and must outlive the basis.
ThetaForecastBasis theta_forecast_basis(double level, double slope, double theta, double alpha, std::uint64_t n,
                                        const std::vector<double>* pattern, const ThetaSeasonality* seasonality) {
  ThetaForecastBasis b;
  b.level = level;
  b.drift = slope * (1.0 - 1.0 / theta);
  b.tail = integer_power(1.0 - alpha, n) / alpha;
  b.inv_alpha = 1.0 / alpha;
  b.n = n;
  b.pattern = pattern;
  b.seasonality = seasonality;
  return b;
}

CoreResult<void> theta_forecasts(const ThetaSeriesState& state, const std::optional<ThetaSeasonality>& seasonality,
                                 std::uint64_t first, std::span<double> out) {
  // An empty request succeeds before the pattern is checked.
  if (out.empty()) return {};
  if (seasonality && !state.seasonal_pattern) return invalid_input("theta seasonal pattern is missing");
  const ThetaForecastBasis basis = theta_forecast_basis(
      state.level, state.slope, state.theta, state.alpha, state.observation_count,
      state.seasonal_pattern ? &*state.seasonal_pattern : nullptr, seasonality ? &*seasonality : nullptr);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = theta_forecast_at(basis, first + i);
  return {};
}

// Rebuilds the basis on each call, so a range of steps costs less through theta_forecasts.
CoreResult<double> forecast_theta_series(const ThetaSeriesState& state,
                                         const std::optional<ThetaSeasonality>& seasonality, std::uint64_t h) {
  double v = 0.0;
  VL_CHECK(theta_forecasts(state, seasonality, h, std::span<double>(&v, 1)));
  return v;
}

}  // namespace venlora::forecasting::local
