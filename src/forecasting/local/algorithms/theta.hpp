#pragma once
// The theta method in its smoothing-with-drift form: seasonal adjustment,
// simple exponential smoothing, the per-series fit and the h-step forecast.
// Powers such as (1 - alpha)^t are integer powers by repeated multiplication.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

enum class SeasonalityMode : std::uint8_t { additive, multiplicative };

// "additive" or "multiplicative".
std::string_view seasonality_mode_name(SeasonalityMode mode);

// The seasonal setting of a theta forecaster; only built with season_length > 1.
struct ThetaSeasonality {
  std::uint64_t season_length = 2;
  SeasonalityMode mode = SeasonalityMode::additive;

  friend bool operator==(const ThetaSeasonality&, const ThetaSeasonality&) = default;
};

CoreResult<ThetaSeasonality> theta_additive_seasonality(std::uint64_t season_length);
CoreResult<ThetaSeasonality> theta_multiplicative_seasonality(std::uint64_t season_length);

struct ThetaSeriesState {
  std::vector<double> fitted;     // in-sample one-step values, target scale
  std::vector<double> residuals;  // target minus fitted
  std::optional<std::vector<double>> seasonal_pattern;
  std::uint64_t observation_count = 0;
  double level = 0.0;
  double slope = 0.0;
  double theta = 2.0;
  double alpha = 0.2;
  Timestamp last_timestamp;
};

// theta first, then alpha.
CoreResult<void> validate_theta_alpha(double theta, double alpha);

struct SeasonalAdjustment {
  std::vector<double> adjusted;
  std::optional<std::vector<double>> pattern;
};

// No seasonality: a copy of the values. Otherwise at least two full cycles and,
// when multiplicative, positive values; the indices are those of a classical
// decomposition (the phase means of the series less, or divided by, its
// centred moving average of one season), so that a trend does not leak into
// them.
CoreResult<SeasonalAdjustment> theta_seasonal_adjustment(std::string_view series_id, std::span<const double> values,
                                                         const std::optional<ThetaSeasonality>& seasonality);

// The phase means of y less their mean: additive indices that hold a trend as
// well as the season, the starting season of ETS. n >= 2m.
std::vector<double> phase_mean_pattern(std::span<const double> y, std::uint64_t m);

// s[0] = x[0]; s[i] = alpha x[i-1] + (1 - alpha) s[i-1].
std::vector<double> simple_exponential_smoothing(std::span<const double> values, double alpha);

// The smoothed level after the last value, from the one-step values.
double theta_final_level(std::span<const double> adjusted, std::span<const double> smoothed, double alpha);

// The least-squares slope of v on 0 ... k-1; 0 for a single point.
double least_squares_slope(std::span<const double> values);

// b_t for t = 0 ... n-1: the slope of the first t adjusted values (b_0 = b_1 = 0),
// all in one pass from running sums; it stops with the cancelled error when the
// run is asked to stop.
CoreResult<std::vector<double>> expanding_slopes(std::span<const double> adjusted);

// In-sample fitted values on the adjusted scale from the one-step smoothed
// values and the expanding slopes.
void theta_in_sample_adjusted(std::span<const double> adjusted, std::span<const double> smoothed,
                              std::span<const double> slopes, double theta, double alpha, std::span<double> out);

// Puts an adjusted-scale value of position t back on the target scale.
double reseasonalize(double value, std::uint64_t t, const std::optional<std::vector<double>>& pattern,
                     const std::optional<ThetaSeasonality>& seasonality);

// Fits one series (targets in the order given). Without `in_sample` the fitted
// values and residuals are left empty: scoring on a holdout needs only the
// level and slope.
CoreResult<ThetaSeriesState> fit_theta_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                              double theta, double alpha,
                                              const std::optional<ThetaSeasonality>& seasonality, bool in_sample = true);

// The parts of the h-step forecast that do not depend on h; the pattern and
// seasonality are borrowed.
struct ThetaForecastBasis {
  double level = 0.0;
  double drift = 0.0;      // slope (1 - 1/theta)
  double tail = 0.0;       // (1 - alpha)^n / alpha
  double inv_alpha = 1.0;
  std::uint64_t n = 0;
  const std::vector<double>* pattern = nullptr;
  const ThetaSeasonality* seasonality = nullptr;
};

ThetaForecastBasis theta_forecast_basis(double level, double slope, double theta, double alpha, std::uint64_t n,
                                        const std::vector<double>* pattern, const ThetaSeasonality* seasonality);

// level + drift ((h - 1) + 1/alpha - tail), put back on the seasonal scale
// with the index of position n + h - 1.
inline double theta_forecast_at(const ThetaForecastBasis& b, std::uint64_t h) {
  double g = b.level + b.drift * ((static_cast<double>(h - 1) + b.inv_alpha) - b.tail);
  if (b.seasonality && b.pattern) {
    const std::uint64_t s = b.seasonality->season_length;
    const std::uint64_t k = ((h - 1) % s + b.n % s) % s;
    const double index = (*b.pattern)[k % b.pattern->size()];
    g = b.seasonality->mode == SeasonalityMode::multiplicative ? g * index : g + index;
  }
  return g;
}

// Forecasts of steps first ... first + out.size() - 1 into out.
CoreResult<void> theta_forecasts(const ThetaSeriesState& state, const std::optional<ThetaSeasonality>& seasonality,
                                 std::uint64_t first, std::span<double> out);

CoreResult<double> forecast_theta_series(const ThetaSeriesState& state,
                                         const std::optional<ThetaSeasonality>& seasonality, std::uint64_t h);

// base^n by n multiplications.
double integer_power(double base, std::uint64_t n);

}  // namespace venlora::forecasting::local
