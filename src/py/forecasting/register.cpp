// The forecast data model's classes and module functions.
#include "py/forecasting/classes.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

void register_forecast_bodies(Registrar& r) {
  register_forecast_frame(r);
  register_forecast_result(r);
  register_forecast_fold(r);
  register_rolling_origin_splitter(r);
  register_forecast_metric_set(r);
  r.function("competition_forecast_metrics_value", body_competition_forecast_metrics_value);
  r.function("forecast_evaluate_metrics", body_forecast_evaluate_metrics);
}

}  // namespace venlora::py
