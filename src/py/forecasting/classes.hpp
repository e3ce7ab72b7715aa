#pragma once
// The Python classes of the forecast data model.
#include "forecasting/metrics.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "forecasting/splitters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<forecasting::ForecastFrame> {
  static constexpr const char* name = "ForecastFrame";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

template <>
struct PyClass<forecasting::ForecastResult> : TableClass<ids::ForecastResult> {};

template <>
struct PyClass<forecasting::ForecastFold> : TableClass<ids::ForecastFold> {};

template <>
struct PyClass<forecasting::RollingOriginSplitter> : TableClass<ids::RollingOriginSplitter> {};

template <>
struct PyClass<forecasting::ForecastMetricSet> : TableClass<ids::ForecastMetricSet> {};

// Each class file registers its bodies and its class.
void register_forecast_frame(Registrar& r);
void register_forecast_result(Registrar& r);
void register_forecast_fold(Registrar& r);
void register_rolling_origin_splitter(Registrar& r);
void register_forecast_metric_set(Registrar& r);

// Module functions of the forecast data model.
Outcome body_competition_forecast_metrics_value(PyObject* module, const Call& call);
Outcome body_forecast_evaluate_metrics(PyObject* module, const Call& call);

}  // namespace venlora::py
