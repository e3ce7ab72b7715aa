#pragma once
// The Python classes of the forecast data model.
#include "core/forecasting/metrics.hpp"
#include "core/forecasting/result.hpp"
#include "core/forecasting/schema.hpp"
#include "core/forecasting/splitters.hpp"
#include "py/classes.hpp"

namespace venlora::py {

template <>
struct PyClass<core::forecasting::ForecastFrame> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

template <>
struct PyClass<core::forecasting::ForecastResult> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

template <>
struct PyClass<core::forecasting::ForecastFold> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

template <>
struct PyClass<core::forecasting::RollingOriginSplitter> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

template <>
struct PyClass<core::forecasting::ForecastMetricSet> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

// The evaluation shared by ForecastMetricSet.evaluate and the module function
// forecast_evaluate_metrics: parameters (forecast, actuals,
// training_actuals=None, mase_seasonality=None).
Outcome evaluate_forecast_metric_set(const Call& call);

// Module functions of the forecast data model.
Outcome body_competition_forecast_metrics_value(PyObject* module, const Call& call);
Outcome body_forecast_evaluate_metrics(PyObject* module, const Call& call);

}  // namespace venlora::py
