#pragma once
// The explanatory and distributional outputs of the piecewise forecaster, per
// row, step or draw: the component decomposition of a design row, the step
// and history component records, and the posterior sample draw. The
// documents that collect them are methods of the forecaster.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/design.hpp"
#include "forecasting/local/piecewise/estimate.hpp"
#include "forecasting/local/piecewise/fitted.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

// The additive parts of one design row: "trend_linear", "changepoint_delta",
// each seasonality by name, "events" (per name), "event_window_offsets" (per
// key "name[+k]"), "regressors" and the totals. Sums run in column (or key)
// order from -0.0; non-finite parts are null and skipped by the sums.
CoreResult<json::Value> decompose_piecewise_components(std::span<const double> features,
                                                       std::span<const double> coefficients,
                                                       std::size_t changepoint_count,
                                                       const PiecewiseLinearSeasonalConfig& config);

// The component record of step h (1 first) at elapsed days t.
CoreResult<json::Value> piecewise_step_components(const FittedPiecewiseLinearSeasonalSeries& series,
                                                  const std::string& series_id, double t, const Timestamp& timestamp,
                                                  std::uint64_t h, const PiecewiseLinearSeasonalConfig& config);

// The history record of every row (time order) of one fitted series.
CoreResult<std::vector<json::Value>> piecewise_history_components(const FittedPiecewiseLinearSeasonalState& state,
                                                                  const PiecewiseLinearSeasonalConfig& config,
                                                                  const std::string& series_id,
                                                                  std::span<const ForecastRow* const> rows);

// One posterior draw of a step: two normal streams keyed by (seed, series
// hash, step, sample index), so any thread and any order give the same draw.
struct PiecewiseSampleDraw {
  double prediction = 0.0;
  double mean = 0.0;
  double residual_draw = 0.0;
  double coefficient_draw = 0.0;
  double trend_draw = 0.0;
};

struct PiecewiseSampleInputs {
  const FittedPiecewiseLinearSeasonalSeries& series;
  std::uint64_t series_hash = 0;
  std::uint64_t h = 0;
  const PiecewisePointEstimate& estimate;
  double residual_scale = 0.0;  // response scale
  const LogisticBounds& bounds;
  const PiecewiseLinearSeasonalConfig& config;
};

// trend_response and trend_linear: the trend deviation of draw i on the
// response and on the linear-predictor scale (0 when the lists have no entry i).
PiecewiseSampleDraw piecewise_sample_draw(const PiecewiseSampleInputs& in, std::uint64_t i, double trend_response,
                                          double trend_linear);

}  // namespace venlora::forecasting::local
