#pragma once
// The Python classes of the forecast data model.
#include "core/forecasting/metrics.hpp"
#include "py/classes.hpp"

namespace venlora::py {

template <>
struct PyClass<core::forecasting::ForecastMetricSet> {
  static constexpr const char* name = "ForecastMetricSet";
  static constexpr bool thread_bound = false;
  static inline ClassTypeCell cell;
};

}  // namespace venlora::py
