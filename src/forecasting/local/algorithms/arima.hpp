#pragma once
// Non-seasonal ARIMA(p, d, q) by conditional least squares: the differenced
// series regressed on its own lags and on lagged residuals through ridge
// normal equations, with the residuals re-estimated over six passes when the
// model has moving-average terms; point forecasts and the stationarity test.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

inline constexpr std::uint64_t kArimaMaxP = 8;
inline constexpr std::uint64_t kArimaMaxD = 2;
inline constexpr std::uint64_t kArimaMaxQ = 8;

struct ArimaOrder {
  std::uint64_t p = 0;
  std::uint64_t d = 0;
  std::uint64_t q = 0;

  friend auto operator<=>(const ArimaOrder&, const ArimaOrder&) = default;
};

struct ArimaSeriesState {
  std::vector<double> ar_coefficients;
  std::vector<double> ma_coefficients;
  std::vector<double> differenced;
  std::vector<double> recent_errors;
  std::vector<double> last_levels;
  std::vector<double> fitted;
  std::vector<double> residuals;
  double intercept = 0.0;
  std::uint64_t conditioning_length = 0;
  Timestamp last_timestamp;
};

// p, d, q in that order.
CoreResult<void> check_arima_orders(std::uint64_t p, std::uint64_t d, std::uint64_t q);

// Fits one series from its targets in the order given.
CoreResult<ArimaSeriesState> fit_arima_values(std::string_view series_id, std::span<const double> y,
                                              const Timestamp& last_timestamp, std::uint64_t p, std::uint64_t d,
                                              std::uint64_t q);
CoreResult<ArimaSeriesState> fit_arima_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                              std::uint64_t p, std::uint64_t d, std::uint64_t q);

// Fitted values and residuals of the differenced series; the moving-average
// part reads prior_errors (the previous pass).
void arima_fitted_values(std::span<const double> w, double intercept, std::span<const double> ar,
                         std::span<const double> ma, std::span<const double> prior_errors, std::span<double> fitted,
                         std::span<double> residuals);

// Forecasts of steps 1 ... out.size() on the target scale.
void arima_forecasts(const ArimaSeriesState& state, std::span<double> out);
std::vector<double> forecast_arima_series(const ArimaSeriesState& state, std::uint64_t horizon);

// The step-down recursion: true when the polynomial 1 - a1 z - ... - ap z^p
// has all roots outside the unit circle.
bool coefficients_are_stationary(std::span<const double> coefficients);
// The MA polynomial 1 + t1 z + ... is invertible when the negated
// coefficients are stationary.
bool ma_coefficients_invertible(std::span<const double> ma);

}  // namespace venlora::forecasting::local
