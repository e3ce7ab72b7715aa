#pragma once
// The fixed-order classes outside the naive-to-Kalman set: ARIMA and the
// intermittent-demand forecasters. They follow the local protocol of
// local_forecasters.hpp.
#include "forecasting/local/bank/classical_bank.hpp"
#include "forecasting/local/forecasters/intermittent.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"

namespace venlora::py {

// Declared here so that the ensemble can recognise (and refuse) it.
template <>
struct PyClass<local::AutoStatsBank> : TableClass<ids::AutoStatsBank> {};

template <>
struct PyClass<local::ArimaForecaster> : TableClass<ids::ArimaForecaster> {};

template <>
struct PyClass<local::CrostonForecaster> : TableClass<ids::CrostonForecaster> {};

template <>
struct PyClass<local::SbaForecaster> : TableClass<ids::SbaForecaster> {};

template <>
struct PyClass<local::TsbForecaster> : TableClass<ids::TsbForecaster> {};

void register_arima_forecaster(Registrar& r);
void register_intermittent_forecasters(Registrar& r);
void register_auto_stats_bank(Registrar& r);
void register_backtester(Registrar& r);
Outcome body_utility_intermittent_demand_forecast(PyObject* module, const Call& call);

}  // namespace venlora::py
