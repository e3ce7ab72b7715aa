#pragma once
// Exponential smoothing with additive errors, an additive trend damped by phi
// and an optional additive seasonal pattern: the parameter check, the fit of
// one series and its h-step forecasts.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

inline constexpr double kMachineEpsilon = 2.220446049250313e-16;

struct EtsParams {
  double alpha = 0.5;
  double beta = 0.1;
  std::optional<double> gamma;
  double damping_phi = 1.0;

  friend bool operator==(const EtsParams&, const EtsParams&) = default;
};

struct EtsSeriesState {
  std::vector<double> fitted;
  std::vector<double> residuals;
  std::vector<double> levels;
  std::vector<double> trends;
  std::vector<double> seasonals;
  std::optional<std::vector<double>> seasonal_pattern;
  std::uint64_t observation_count = 0;
  double level = 0.0;
  double trend = 0.0;
  double damping_phi = 1.0;
  Timestamp last_timestamp;
};

// alpha, beta, damping_phi, gamma, then the pairing of gamma and season_length.
CoreResult<void> validate_ets_params(double alpha, double beta, std::optional<double> gamma,
                                     std::optional<std::uint64_t> season_length, double damping_phi);

// What a fit derives from the targets alone, before any smoothing parameter is
// used: the initial level, trend and seasonal pattern. Shared by every
// candidate of a grid search on the same series.
struct EtsStart {
  double level = 0.0;
  double trend = 0.0;
  std::optional<std::vector<double>> pattern;
};

CoreResult<EtsStart> ets_start(std::string_view series_id, std::span<const double> y,
                               std::optional<std::uint64_t> season_length);

// Runs the recursions over y from a start. With `lists`, every per-row list is
// filled; without, only the final level, trend and pattern.
EtsSeriesState ets_run(const EtsStart& start, std::span<const double> y, const EtsParams& params, bool lists);

// The sum of squared one-step residuals 1 ... n-1 of the recursions, without
// building any list.
double ets_in_sample_sse(const EtsStart& start, std::span<const double> y, const EtsParams& params);

// Scores up to kEtsScoreBlock candidates on one series in lockstep, each
// candidate's arithmetic exactly that of ets_run and ets_forecasts: with
// holdout 0 the in-sample sum of squared residuals of rows 1 ... n-1, else the
// sum of squared errors of the forecasts of the last `holdout` targets from a
// fit on the rows before them. Interleaving independent recursions keeps the
// floating-point units busy where one recursion would wait on its own chain.
inline constexpr std::size_t kEtsScoreBlock = 8;
void ets_score_block(const EtsStart& start, std::span<const double> y, std::uint64_t holdout,
                     std::span<const EtsParams> params, std::span<double> sse);

CoreResult<EtsSeriesState> fit_ets_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                          const EtsParams& params, std::optional<std::uint64_t> season_length);

// Forecasts of steps first ... first + out.size() - 1.
void ets_forecasts(const EtsSeriesState& state, std::uint64_t first, std::span<double> out);
double forecast_ets_series(const EtsSeriesState& state, std::uint64_t h);

}  // namespace venlora::forecasting::local
