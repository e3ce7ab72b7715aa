#pragma once
// The fitted state of the piecewise-linear seasonal forecaster: one linear
// model per series over the design columns of design.hpp. Plain records, so
// that they can be written and read back as they stand.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

// Standardisation of one extra regressor: a value v enters its column as
// (v - mean) / scale when standardized.
struct PiecewiseLinearRegressorStats {
  double mean = 0.0;
  double scale = 1.0;
  bool standardized = false;

  friend bool operator==(const PiecewiseLinearRegressorStats&, const PiecewiseLinearRegressorStats&) = default;
};

using RegressorStatsMap = std::map<std::string, PiecewiseLinearRegressorStats>;

struct FittedPiecewiseLinearSeasonalSeries {
  Timestamp start_timestamp;  // origin of the series' elapsed days
  Timestamp last_timestamp;
  double last_elapsed_days = 0.0;
  std::vector<double> changepoints;  // elapsed days, ascending
  std::vector<double> coefficients;  // one per design column
  // The inverse of the final penalised normal matrix, unscaled; empty unless
  // some output needs coefficient uncertainty.
  std::vector<std::vector<double>> coefficient_covariance;
  std::uint64_t feature_count = 0;
  std::vector<double> residuals;  // response-scale residuals of the training rows
  double transformed_residual_scale = 0.0;
  double trend_delta_scale = 0.0;
  RegressorStatsMap regressor_stats;

  friend bool operator==(const FittedPiecewiseLinearSeasonalSeries&, const FittedPiecewiseLinearSeasonalSeries&) = default;
};

struct FittedPiecewiseLinearSeasonalState {
  ForecastFrame frame;  // the training frame without missing targets
  std::map<std::string, FittedPiecewiseLinearSeasonalSeries> series;
  std::optional<ForecastFrame> history_frame;  // the frame fit received
  std::map<std::string, Timestamp> anchor_timestamp_by_series;

  friend bool operator==(const FittedPiecewiseLinearSeasonalState&, const FittedPiecewiseLinearSeasonalState&) = default;
};

// Whole seconds from `start` to `t`, truncated toward zero, in days.
double elapsed_days(const Timestamp& start, const Timestamp& t);

// "%Y-%m-%dT%H:%M:%S": whole seconds, a fraction is dropped.
std::string format_timestamp_seconds(const Timestamp& t);

}  // namespace venlora::forecasting::local
