#pragma once
// Fit and forecast of the neural panel forecaster. Every quantity of the fit
// lives on targets standardised by one scaler over the whole frame. A row's
// trend is taken at its position in its series, t = position / span: on a
// regular series row j sits at j and the span is its rows less one; on a
// series with gaps a row sits at its steps of the frequency from the first
// row, so the trend runs on over a gap instead of closing it up. Forecast
// step k sits at span + k; the networks' lags stay the last rows, whatever
// gap lies between them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/result.hpp"
#include "neural/forecasting/neural_panel/state.hpp"
#include "support/json/value.hpp"

namespace venlora::neural::panel {

// Gauss-Jordan with partial pivoting (a later row wins a tie); a pivot below
// 1e-12 is singular and gives nothing; entries below 1e-12 are not eliminated.
std::optional<std::vector<double>> solve_linear_system(std::vector<std::vector<double>> a, std::vector<double> b);

// Weighted ridge (weights below 0 count as 0); a singular system gives zeros.
// `runs` (first row, row count) are the rows of one series each; on a device
// a run's targets whose mean would cost precision are narrowed less it, and
// its share of X'Wy comes back in double. No runs: all rows are one.
NeuralResult<std::vector<double>> fit_weighted_ridge(const std::vector<std::vector<double>>& x,
                                                     const std::vector<double>& y, const std::vector<double>& w,
                                                     double ridge, const accelerator::BackendSelection& backend,
                                                     std::span<const std::pair<std::size_t, std::size_t>> runs = {});

// 0.5 - 0.5 cos(pi j / (n - 1)): 0 for the oldest of n, 1 for the newest.
double newer_weight(std::uint64_t j, std::uint64_t n);

// The trend of a series at a position, standardised.
double trend_at(const NeuralPanelForecaster& model, const std::string& series_id, double position);
// Steps of the frequency from `first` to `t`, with a fraction off its grid.
double steps_between(const forecasting::ForecastFrequency& frequency, const forecasting::Timestamp& first,
                     const forecasting::Timestamp& t);
// The position of a series' last row: its recorded span, else its rows less
// one (0 for one row or a series without entry).
double series_span(const NeuralPanelForecaster& model, const std::string& series_id);
// The positions of a series' rows: steps from the first row for a series
// with a span on record, else row numbers.
std::vector<double> row_positions(const NeuralPanelForecaster& model, const std::string& series_id,
                                  const std::vector<forecasting::ForecastRow>& rows);
// The positions of the last `count` rows of a series: those of its fitted
// rows for a series with a span on record, else its length less count plus j.
std::vector<double> last_row_positions(const NeuralPanelForecaster& model, const std::string& series_id,
                                       std::size_t count);

// One offset from the residual median per level (levels counted as 0.5 get 0).
std::vector<double> quantile_residual_offsets(const std::vector<double>& levels, const std::vector<double>& sorted,
                                              double median);
// One value per level to produce, from the point value.
std::vector<double> quantile_values_for_step(const std::vector<double>& levels, double point, double scale,
                                             const std::vector<double>& order, const std::vector<double>& diffs);

// The longest horizon a forecast or a component table accepts.
inline constexpr std::uint64_t kLargestPanelHorizon = 2'147'483'647;
inline constexpr char kPanelNotFitted[] = "NeuralPanelForecaster must be fit before predict";
// Rows between two looks at Ctrl-C in the long row loops.
inline constexpr std::size_t kRowsPerCancelCheck = 4096;

// Builds a complete fitted state aside; the caller swaps it in.
core::CoreResult<NeuralPanelForecaster> fit_neural_panel_model(const NeuralPanelForecaster& model,
                                                               const forecasting::ForecastFrame& frame);

// Covariates known for future rows, by (series id, timestamp).
using KnownFutureCovariates =
    std::map<std::pair<std::string, forecasting::Timestamp>, std::map<std::string, double>>;
using QuantileForecast = std::map<std::string, std::vector<std::vector<double>>>;

// A feature's failure at a step reads as the core's own message.
std::string bare_message(const NeuralError& e);
// The weight of feature g for a series: shared, per series, or their sum.
double effective_feature_weight(const NeuralPanelForecaster& model, const std::string& series_id, std::size_t g);
// One network over every series' stored tails in one batch (the forecast's
// own pass): its outputs by series position, empty for a series without tail.
core::CoreResult<std::vector<std::vector<double>>> tail_network_outputs(const NeuralPanelForecaster& model,
                                                                     const nn::MlpState& net, bool autoregressive);

core::CoreResult<QuantileForecast> forecast_quantiles(const NeuralPanelForecaster& model, std::uint64_t horizon,
                                                      const KnownFutureCovariates* known);
core::CoreResult<forecasting::ForecastResult> predict_with_known_future(const NeuralPanelForecaster& model,
                                                                        std::uint64_t horizon,
                                                                        const KnownFutureCovariates* known);
// {"quantile_levels", "series"}, pretty-printed.
core::CoreResult<std::string> quantiles_json(const NeuralPanelForecaster& model, std::uint64_t horizon);
// The descriptive document, members in key order at every level.
json::Value metadata_json(const NeuralPanelForecaster& model);
// The values as a JSON array, in order (the documents' lists).
json::Value number_array(const std::vector<double>& values);
json::Value text_array(const std::vector<std::string>& values);

}  // namespace venlora::neural::panel
