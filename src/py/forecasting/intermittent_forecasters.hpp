#pragma once
// The fixed-order classes outside the naive-to-Kalman set: ARIMA and the
// intermittent-demand forecasters. They follow the local protocol of
// local_forecasters.hpp.
#include "forecasting/local/bank/classical_bank.hpp"
#include "forecasting/local/forecasters/intermittent.hpp"
#include "py/forecasting/local_forecasters.hpp"

namespace venlora::py {

// Declared here so that the ensemble can recognise (and refuse) it.
template <>
struct PyClass<local::AutoStatsBank> {
  static constexpr const char* name = "AutoStatsBank";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::ArimaForecaster> {
  static constexpr const char* name = "ArimaForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::CrostonForecaster> {
  static constexpr const char* name = "CrostonForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::SbaForecaster> {
  static constexpr const char* name = "SbaForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<local::TsbForecaster> {
  static constexpr const char* name = "TsbForecaster";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

void register_arima_forecaster(Registrar& r);
void register_intermittent_forecasters(Registrar& r);
void register_auto_stats_bank(Registrar& r);
void register_backtester(Registrar& r);
Outcome body_utility_intermittent_demand_forecast(PyObject* module, const Call& call);

}  // namespace venlora::py
