#pragma once
// Per-series steps of the spatial piecewise kriging forecaster: the points of
// the rows kriged at one timestamp, the residual observations of the leave-
// one-series-out correction, the held future regressor paths, the cutoff
// texts, and the widened intervals.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/kriging/series_steps.hpp"
#include "forecasting/local/piecewise/config.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "geostats/kriging/points.hpp"

namespace venlora::forecasting::local {

inline constexpr std::string_view kSpatialPiecewiseModelName = "spatial_piecewise_kriging";

// The (x, y) of the series of each row named by `positions`, in order.
CoreResult<std::vector<geostats::kriging::KrigingTarget>> spatial_piecewise_row_coordinates(
    std::span<const std::size_t> positions, std::span<const ForecastRow> rows, const SeriesCoordinates& coordinates);

// (id, "%Y-%m-%dT%H:%M:%S") per entry, ascending by id.
std::vector<std::pair<std::string, std::string>> spatial_piecewise_cutoff_texts(
    const std::map<std::string, Timestamp>& cutoffs);

// One observation per fitted series, in list order: its point and its level.
CoreResult<std::vector<geostats::kriging::KrigingObservation>> spatial_piecewise_residual_observations(
    std::span<const std::string> series_ids, const SeriesCoordinates& coordinates,
    const std::map<std::string, double>& residual_levels);

// Every value held for `horizon` steps, series and regressors ascending.
std::map<std::string, FutureRegressorMap> expand_spatial_regressor_paths(
    const std::map<std::string, std::map<std::string, double>>& last_values, std::uint64_t horizon);

// The kriged residual of a series: its value and variance.
struct SeriesKrigingResult {
  double mean = 0.0;
  double variance = 0.0;
};

// One base interval moved by its prediction's correction, the distance of
// each bound from the base mean combined in quadrature with the kriging
// spread; under logistic growth clamped to the step's floor and cap.
CoreResult<std::vector<ForecastIntervalPrediction>> build_spatial_piecewise_intervals(
    std::span<const ForecastIntervalPrediction> base_intervals, const std::map<std::string, double>& base_means,
    const std::map<std::string, SeriesKrigingResult>& results, double residual_shrinkage,
    const PiecewiseLinearSeasonalConfig& config);

// rho^(h - 1) with an integer exponent: 1 at the first step, also for rho 0.
double shrinkage_factor(double residual_shrinkage, std::uint64_t horizon);

// Under logistic growth m held in [floor, cap]; a NaN m stays NaN so that the
// caller's finiteness check refuses it rather than reporting a bound.
double clamp_logistic(double m, double floor, double cap);

}  // namespace venlora::forecasting::local
