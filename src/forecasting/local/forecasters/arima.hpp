#pragma once
// "arima": one ARIMA(p, d, q) per series, with a polynomial screen that
// refuses explosive fits.
#include <cstdint>
#include <optional>
#include <string_view>

#include "forecasting/error.hpp"
#include "forecasting/local/algorithms/arima.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting::local {

using FittedArimaState = FittedSeriesStates<ArimaSeriesState>;

// Every series of the frame fitted with the same orders, in parallel; the
// error of the first failing series in series order.
CoreResult<FittedArimaState> fit_arima_series_states(const ForecastFrame& frame, std::uint64_t p, std::uint64_t d,
                                                     std::uint64_t q);
// True when every series' MA polynomial is invertible (vacuously for none).
bool arima_states_invertible(const FittedArimaState& fitted);
bool arima_states_stationary(const FittedArimaState& fitted);

struct ArimaForecaster {
  static constexpr std::string_view kModelName = "arima";

  std::optional<FittedArimaState> fitted;
  std::uint64_t p = 1;
  std::uint64_t d = 0;
  std::uint64_t q = 0;

  static CoreResult<ArimaForecaster> create(std::uint64_t p, std::uint64_t d, std::uint64_t q);

  CoreResult<void> fit(const ForecastFrame& frame);
  CoreResult<ForecastResult> predict(std::uint64_t horizon) const { return predict_as(horizon, kModelName); }
  CoreResult<ForecastResult> predict_as(std::uint64_t horizon, std::string_view model_name) const;
  json::Value metadata_json() const;
};

}  // namespace venlora::forecasting::local
