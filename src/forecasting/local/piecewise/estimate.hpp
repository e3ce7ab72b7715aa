#pragma once
// One fitted series evaluated at one future point: the point estimate with its
// coefficient spreads, and the seeded trend and noise draws of that step.
// Every draw is a pure function of (seed, series hash, step, index), so any
// thread and any evaluation order give the same values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/fitted.hpp"

namespace venlora::forecasting::local {

struct PiecewisePointEstimate {
  double prediction = 0.0;        // response scale, after adjustment and shock
  double linear_predictor = 0.0;  // design row . coefficients
  double response_std = 0.0;
  double linear_std = 0.0;
};

// What the evaluations of one series share.
struct PiecewiseSeriesView {
  const std::string& series_id;
  const FittedPiecewiseLinearSeasonalSeries& series;
  const PiecewiseLinearSeasonalConfig& config;
  const PiecewiseLayout& layout;
};

// The estimate at elapsed days t of step h (timestamp for the event columns).
CoreResult<PiecewisePointEstimate> evaluate_piecewise_trend(const PiecewiseSeriesView& view, double t,
                                                            const Timestamp& timestamp, std::uint64_t h,
                                                            const LogisticBounds& bounds, std::vector<double>& buffer);

// The trend multiplier of step h: the series' own entry, else the shared
// one, else 1.
double piecewise_trend_adjustment(const PiecewiseLinearSeasonalConfig& config, const std::string& series_id,
                                  std::uint64_t h);
// The decaying mean of the last residual_shock_window residuals when they all
// share one sign (none zero or non-finite); else 0.
double piecewise_residual_shock(const FittedPiecewiseLinearSeasonalSeries& series,
                                const PiecewiseLinearSeasonalConfig& config, std::uint64_t h);

// 64-bit FNV-1a of the identifier's bytes.
std::uint64_t fnv1a_series_hash(std::string_view series_id);

// The standard draw of index i (laplace or normal by the policy).
double piecewise_standard_draw(const PiecewiseLinearSeasonalConfig& config, std::uint64_t series_hash, std::uint64_t h,
                               std::uint64_t i);

// Draws a .. b-1 times `scale`.
std::vector<double> sample_interval_noise(const PiecewiseLinearSeasonalConfig& config, std::uint64_t series_hash,
                                          std::uint64_t h, double scale, std::uint64_t a, std::uint64_t b);

// sqrt(h) * trend_uncertainty_scale * trend_delta_scale * (t - end of
// history), or 0 when the step draws nothing (no samples, no scale, flat
// growth, a step not past the history, a non-finite spread).
double piecewise_trend_spread(const PiecewiseSeriesView& view, double t, std::uint64_t h);

// The response-scale trend deviations of a step whose linear predictor g and
// bounds are known; empty when the step draws nothing.
std::vector<double> sample_trend_uncertainty(const PiecewiseSeriesView& view, double t, std::uint64_t h, double g,
                                             const LogisticBounds& bounds);

// 1, or for logistic growth the slope (1 - s)(cap - floor)s of the logistic
// map at x.
double logistic_slope_factor(double x, const LogisticBounds& bounds, PiecewiseLinearGrowth growth);

}  // namespace venlora::forecasting::local
