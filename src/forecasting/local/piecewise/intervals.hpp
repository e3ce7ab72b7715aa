#pragma once
// The interval pieces of one predicted step: the normal interval of the
// combined spreads, shifted by the quantiles of the sorted trend deviations
// and, under logistic growth, mapped between floor and cap; and the quantile
// row of one level.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

// sqrt(sum of squares / count) over the finite values, 0 when none is finite
// or the sum is 0. The squares are summed plainly unless that sum overflows;
// only then are the values divided by the largest magnitude first, so a scale
// of finite values up to the double range stays finite.
double piecewise_root_mean_square(std::span<const double> values);

// A series fitted on no more rows than coefficients meets its rows up to
// rounding, so its residuals measure no spread: it gets no intervals,
// quantiles or samples. The refusal names the series and the rows they need.
std::string piecewise_spread_rows_refusal(const std::string& series_id, std::size_t rows, std::size_t coefficients);

// The series of a panel left without bands, each with its refusal; the
// refusal of the first one when every series is such a series, so that a
// call asking for bands of short series only is refused as before.
CoreResult<std::map<std::string, std::string>> piecewise_bandless_series(
    const std::map<std::string, FittedPiecewiseLinearSeasonalSeries>& series);

// sqrt(a^2 + b^2), plainly unless the squares overflow (then hypot).
double piecewise_root_sum_squares(double a, double b);

// q(v, alpha) of an ascending list (n >= 1), interpolated at (n - 1) * alpha.
double piecewise_empirical_quantile(std::span<const double> sorted, double alpha);

// Ascending by the IEEE total order, stable.
void sort_total_order(std::vector<double>& values);

struct IntervalPair {
  double lower = 0.0;
  double upper = 0.0;
};

IntervalPair sample_shifted_interval(double centre, double std_dev, std::span<const double> sorted, double level);
IntervalPair logistic_sample_interval(double centre, double std_dev, std::span<const double> sorted, double level,
                                      const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config);

// The spreads and sorted draws of one step, as the per-level rules read them.
struct PiecewiseStepSpread {
  double target_std = 0.0;
  double transformed_std = 0.0;
  double transformed_centre = 0.0;
  std::vector<double> target_deviations;       // sorted
  std::vector<double> transformed_deviations;  // sorted
};

// Checks the two scales, combines the spreads, sorts the draws and builds one
// interval per level in level order. A non-finite bound is kept (never
// replaced by the floor or the cap) so that the result check refuses it.
CoreResult<std::vector<ForecastIntervalPrediction>> prepare_piecewise_intervals(
    const ForecastPrediction& prediction, double residual_scale, double coefficient_std,
    double transformed_residual_scale, double transformed_centre, double transformed_coefficient_std,
    std::vector<double> target_deviations, std::vector<double> transformed_deviations,
    std::span<const double> levels, const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config);

ForecastIntervalPrediction piecewise_interval_bounds(double level, const ForecastPrediction& prediction,
                                                     const PiecewiseStepSpread& spread, const LogisticBounds& bounds,
                                                     const PiecewiseLinearSeasonalConfig& config);

// {"horizon", "mean", "prediction", "quantile", "series_id", "timestamp"}.
json::Value piecewise_quantile_row(double quantile, const ForecastPrediction& prediction,
                                   const PiecewiseStepSpread& spread, const LogisticBounds& bounds,
                                   const PiecewiseLinearSeasonalConfig& config);

// The key of a prediction row given as JSON: its text series_id and
// timestamp (empty when absent or not text) and its unsigned horizon (else 0),
// joined by the unit separator.
std::string prediction_row_key(const json::Value& row);

}  // namespace venlora::forecasting::local
