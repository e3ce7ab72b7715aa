// The forecast data model's classes and module functions.
#include "py/classes/forecast_classes.hpp"
#include "py/registry.hpp"

namespace venlora::py {

void register_forecast_bodies(Registrar& r) {
  r.klass("ForecastMetricSet", class_entry_of<core::forecasting::ForecastMetricSet>());
}

}  // namespace venlora::py
