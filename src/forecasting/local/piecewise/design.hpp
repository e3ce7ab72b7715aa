#pragma once
// The one column layout of the piecewise model and everything that reads an
// outside value for it. Columns, numbered from 0: intercept; slope t (0 for
// flat growth); one hinge max(t - c, 0) per changepoint (0 for flat growth);
// yearly, weekly and daily sin/cos pairs; the pairs of each custom
// seasonality; one indicator per event key (name, day offset), keys ascending
// by name bytes then offset; one column per extra regressor in list order.
// Fit, prediction, trend draws and components all use it, so coefficients
// fitted by one are read by the others.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/local/piecewise/fitted.hpp"

namespace venlora::forecasting::local {

// Where a row's outside values come from: the covariates of a history row, a
// horizon step (1 for the first predicted step) of an optional series, or
// nowhere.
struct RegressorLookup {
  const std::map<std::string, double>* covariates = nullptr;
  const std::string* series_id = nullptr;
  std::uint64_t step = 0;  // 0: no step

  static RegressorLookup history(const std::map<std::string, double>& covariates) { return {&covariates, nullptr, 0}; }
  static RegressorLookup future(const std::string* series_id, std::uint64_t step) { return {nullptr, series_id, step}; }
};

// The value of `name` for a row or step; `label` names its purpose in the
// messages ("floor_regressor", "cap_regressor", "seasonality condition",
// "extra regressor"), written plain like the name.
CoreResult<double> future_regressor_value(std::string_view name, std::string_view label, const RegressorLookup& lookup,
                                          const PiecewiseLinearSeasonalConfig& config);

struct LogisticBounds {
  bool has_cap = false;
  double cap = 0.0;  // meaningful only with has_cap
  double floor = 0.0;
};

// Floor and cap of a row or step, whatever the growth: a configured
// regressor must be present and finite, a cap must lie above the floor.
CoreResult<LogisticBounds> resolve_logistic_floor_cap(const RegressorLookup& lookup,
                                                      const PiecewiseLinearSeasonalConfig& config);

struct PiecewiseEventKey {
  std::string name;
  std::int32_t offset = 0;
  friend bool operator==(const PiecewiseEventKey&, const PiecewiseEventKey&) = default;
};

// Every (name, offset) of every event window, ascending and duplicate-free.
std::vector<PiecewiseEventKey> piecewise_event_keys(const std::vector<PiecewiseLinearEvent>& events);

// The column count for a configuration and a number of changepoints.
std::size_t piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count);

// The layout of one configuration and changepoint count, computed once and
// shared by every row filled with it.
struct PiecewiseLayout {
  std::size_t changepoint_count = 0;
  std::size_t feature_count = 0;
  std::size_t seasonal_begin = 0;   // first Fourier column
  std::size_t event_begin = 0;      // first event column
  std::size_t regressor_begin = 0;  // first extra-regressor column
  std::vector<PiecewiseEventKey> event_keys;
  // For event i and offset lower + j: its key's column offset from event_begin.
  std::vector<std::vector<std::size_t>> event_key_index;

  static PiecewiseLayout make(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count);
};

// Trend at t from the trend part of a coefficient vector (a missing
// coefficient reads as 0): beta0 (flat), the hinge line (linear), or that line
// mapped between floor and cap (logistic; needs the cap).
double piecewise_trend_linear(std::span<const double> coefficients, std::span<const double> changepoints, double t,
                              PiecewiseLinearGrowth growth);
double piecewise_trend_value(std::span<const double> coefficients, std::span<const double> changepoints, double t,
                             const LogisticBounds& bounds, PiecewiseLinearGrowth growth);
// 1 under the additive component mode, else max(|trend|, 1e-9).
double piecewise_trend_multiplier(std::span<const double> coefficients, std::span<const double> changepoints,
                                  double t, const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config);

// 1/(1+e^-x) for x >= 0, e^x/(1+e^x) below: no overflow.
double stable_sigmoid(double x);

struct PiecewiseFeatureRowContext {
  const PiecewiseLinearSeasonalConfig& config;
  const PiecewiseLayout& layout;
  std::span<const double> changepoints;
  double multiplicative_scale = 1.0;
  std::int32_t row_day = 0;  // the row's calendar date, days since 1970-01-01
  const RegressorStatsMap* regressor_stats = nullptr;
  RegressorLookup lookup;
};

// Fills `row` (exactly layout.feature_count values) for elapsed days t; on a
// lookup error the row is partly filled and must not be used.
CoreResult<void> fill_piecewise_feature_row(std::span<double> row, double t, const PiecewiseFeatureRowContext& ctx);

// Sum of row[i] * coefficients[i] over the shorter length, from column 0 up.
double piecewise_dot(std::span<const double> row, std::span<const double> coefficients);

// The linear model at t: the row filled into `buffer` (resized), dotted with
// the coefficients.
CoreResult<double> piecewise_linear_predictor(double t, std::span<const double> coefficients,
                                              const PiecewiseFeatureRowContext& ctx, std::vector<double>& buffer);

}  // namespace venlora::forecasting::local
