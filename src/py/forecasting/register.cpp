// The forecasting family: the data model's classes and the metric functions.
#include "py/forecasting/candidate_rules.hpp"
#include "py/forecasting/classes.hpp"
#include "py/forecasting/ensemble/ensemble.hpp"
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/intermittent_forecasters.hpp"
#include "py/forecasting/kalman_filters.hpp"
#include "py/forecasting/kriging/kriging.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/forecasting/piecewise/piecewise_class.hpp"
#include "py/forecasting/sequence/register.hpp"
#include "py/forecasting/wrmsse.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

// Hands one Registrar through a fixed run of helpers, then through the free functions, then
// through three more groups. Nothing is returned or checked here, so a class or function that no
// call in this body reaches is not bound by it.
void register_forecasting(Registrar& r) {
  register_forecast_frame(r);
  register_forecast_result(r);
  register_forecast_fold(r);
  register_rolling_origin_splitter(r);
  register_forecast_metric_set(r);
  register_naive_forecaster(r);
  register_seasonal_naive_forecaster(r);
  register_theta_forecaster(r);
  register_optimized_theta_forecaster(r);
  register_ets_forecaster(r);
  register_auto_arima_forecaster(r);
  register_kalman_forecaster(r);
  register_local_level_kalman_forecaster(r);
  register_auto_kalman_forecaster(r);
  register_auto_local_level_kalman_forecaster(r);
  register_arima_forecaster(r);
  register_intermittent_forecasters(r);
  register_auto_stats_bank(r);
  register_backtester(r);
  register_kriging(r);
  register_piecewise(r);
  register_global_forecasters(r);
  // Free functions are bound directly, each pairing an identifier from ids with its body. The body
  // picks its own argument layout, as body_utility_series_forecast does with
  // args::utility_series_forecast, so an identifier paired with another function's body would read
  // the wrong arguments.
  r.function(ids::utility_kalman_filter, body_utility_kalman_filter);
  r.function(ids::utility_local_level_kalman_filter, body_utility_local_level_kalman_filter);
  r.function(ids::utility_intermittent_demand_forecast, body_utility_intermittent_demand_forecast);
  r.function(ids::utility_series_forecast, body_utility_series_forecast);
  r.function(ids::competition_forecast_metrics_value, body_competition_forecast_metrics_value);
  r.function(ids::forecast_evaluate_metrics, body_forecast_evaluate_metrics);
  r.function(ids::rmsse_scale_value, body_rmsse_scale_value);
  r.function(ids::wrmsse_value, body_wrmsse_value);
  r.function(ids::aggregate_equal_level_wrmsse_value, body_aggregate_equal_level_wrmsse_value);
  r.function(ids::ordered_nonnegative_weights_value, body_ordered_nonnegative_weights_value);
  register_candidate_rules(r);
  register_ensemble(r);
  // This one call binds eight functions. Their bodies sit in an unnamed namespace in their own
  // source file, so they cannot be named here and have to be reached through the helper.
  register_sequence(r);
}

}  // namespace venlora::py
