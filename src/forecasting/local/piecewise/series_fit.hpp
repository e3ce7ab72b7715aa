#pragma once
// The fit of one series of the piecewise model: changepoint placement,
// regressor statistics, the trend prefit that fixes the multiplicative scale,
// the weighted ridge solve (optionally Huber-reweighted), the coefficient
// covariance and the residual summaries that prediction uses.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

// Elapsed days of each configured changepoint timestamp, in list order; each
// must lie strictly inside (first, last).
CoreResult<std::vector<double>> explicit_changepoint_days(const std::string& series_id, const Timestamp& first,
                                                          const Timestamp& last,
                                                          const PiecewiseLinearSeasonalConfig& config);

// Up to `changepoints` positions spread evenly over the first
// changepoint_range share of the rows (elapsed days, ascending, may repeat).
std::vector<double> evenly_spaced_changepoints(std::span<const double> elapsed, std::uint64_t changepoints,
                                               double changepoint_range);

// One statistics record per extra regressor, in list order.
CoreResult<std::vector<std::pair<std::string, PiecewiseLinearRegressorStats>>> regressor_statistics(
    std::span<const ForecastRow> rows, const PiecewiseLinearSeasonalConfig& config);

// What the solves of one series share.
struct PiecewiseSeriesDesign {
  std::span<const ForecastRow> rows;
  std::span<const double> elapsed;
  std::span<const double> changepoints;
  const PiecewiseLinearSeasonalConfig& config;
  const PiecewiseLayout& layout;
  const RegressorStatsMap& regressor_stats;
  // The factor of the stops on a coefficient's move (the reweighting's and the
  // L1 descent's): see piecewise_stop_scale.
  double stop_scale = 1.0;
};

struct PiecewiseRobustFit {
  std::vector<double> coefficients;
  std::vector<std::vector<double>> coefficient_covariance;  // empty unless asked for
};

// One weighted ridge solve; nothing when the equations have no solution.
CoreResult<std::optional<PiecewiseRobustFit>> fit_piecewise_robust(const PiecewiseSeriesDesign& design,
                                                                   std::span<const double> scale_coefficients,
                                                                   const std::vector<double>* weights,
                                                                   bool want_covariance);

// Transformed response minus the linear model, one per row.
CoreResult<std::vector<double>> piecewise_transformed_residuals(const PiecewiseSeriesDesign& design,
                                                                std::span<const double> scale_coefficients,
                                                                std::span<const double> coefficients);

// sqrt(mean of squared finite transformed residuals) with the coefficients as
// their own scale coefficients; 0 when none is finite or all are 0.
CoreResult<double> piecewise_residual_scale(const PiecewiseSeriesDesign& design, std::span<const double> coefficients);

// Target minus the response-scale prediction, one per row.
CoreResult<std::vector<double>> piecewise_response_residuals(const PiecewiseSeriesDesign& design,
                                                             std::span<const double> coefficients);

// min(1, s), s the population standard deviation of the targets (of the rows
// fitted); 1 for logistic growth, whose logit response has no unit, and where s
// is 0 or not finite. A coefficient's move carries the target's unit, so a stop
// written for unit 1 is taken in the target's spread below it, and stays as it
// was at and above it.
double piecewise_stop_scale(std::span<const ForecastRow> rows, const PiecewiseLinearSeasonalConfig& config);

// The whole fit of one series' rows (time order, at least two).
CoreResult<FittedPiecewiseLinearSeasonalSeries> fit_piecewise_series(const PiecewiseLinearSeasonalConfig& config,
                                                                     const std::string& series_id,
                                                                     std::span<const ForecastRow> rows);

}  // namespace venlora::forecasting::local
