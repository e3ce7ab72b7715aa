#pragma once
// AutoForecastModel: the automatic forecaster's Python class, bound to the
// thread that created it.
#include "forecasting/auto/config.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/classes.hpp"

namespace venlora::py {

struct Registrar;

template <>
struct PyClass<forecasting::AutoForecastModel> : TableClass<ids::AutoForecastModel> {};

void register_auto_forecast(Registrar& r);

}  // namespace venlora::py
