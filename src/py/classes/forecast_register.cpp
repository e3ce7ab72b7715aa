// The forecast data model's classes and module functions.
#include "py/classes/forecast_classes.hpp"
#include "py/registry.hpp"

namespace venlora::py {

void register_forecast_metric_set(Registrar& r);

void register_forecast_bodies(Registrar& r) { register_forecast_metric_set(r); }

}  // namespace venlora::py
