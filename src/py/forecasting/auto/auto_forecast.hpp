#pragma once
// AutoForecastModel: the automatic forecaster's Python class, bound to the
// thread that created it.
#include "forecasting/auto/config.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<forecasting::AutoForecastModel> {
  static constexpr const char* name = "AutoForecastModel";
  static constexpr bool thread_bound = true;
  static inline ClassTypeCell cell;
};

void register_auto_forecast(Registrar& r);

}  // namespace venlora::py
