#pragma once
// The Python classes of the forecast data model.
#include "core/forecasting/metrics.hpp"
#include "py/classes.hpp"

namespace venlora::py {

template <>
struct PyClass<core::forecasting::ForecastMetricSet> {
  static const ClassDefinition& definition();
  static ClassTypeCell cell;
  static constexpr bool thread_bound = false;
};

}  // namespace venlora::py
