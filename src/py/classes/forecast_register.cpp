// The forecast data model's classes and module functions.
#include "py/classes/forecast_classes.hpp"
#include "py/registry.hpp"

namespace venlora::py {

// Publishes the five forecast classes and two module functions to the registrar under their Python
// names. A new forecast class needs a line here as well as its PyClass specialisation, since
// class_entry_of is instantiated for each type.
void register_forecast_bodies(Registrar& r) {
  namespace fc = core::forecasting;
  r.klass("ForecastFrame", class_entry_of<fc::ForecastFrame>());
  r.klass("ForecastResult", class_entry_of<fc::ForecastResult>());
  r.klass("ForecastFold", class_entry_of<fc::ForecastFold>());
  r.klass("RollingOriginSplitter", class_entry_of<fc::RollingOriginSplitter>());
  r.klass("ForecastMetricSet", class_entry_of<fc::ForecastMetricSet>());
  r.function("competition_forecast_metrics_value", body_competition_forecast_metrics_value);
  r.function("forecast_evaluate_metrics", body_forecast_evaluate_metrics);
}

}  // namespace venlora::py
