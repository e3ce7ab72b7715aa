// AutoForecastModel: built from its keyword options; fit and predict run
// detached in the default pool, metadata_json attached.
#include "py/forecasting/auto/auto_forecast.hpp"

#include "core/forecasting/auto/options.hpp"
#include "py/forecasting/global/options.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace fc = core::forecasting;

namespace {

using fc::AutoForecastModel;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::AutoForecastModel_new;
  VL_PY(lags, call.optional(A::lags, to_u64_list));
  VL_PY(rolling, call.optional(A::rolling_windows, to_u64_list));
  VL_PY(partial, call.optional(A::partial_rolling_mean_windows, to_u64_list));
  VL_PY(stds, call.optional(A::rolling_std_windows, to_u64_list));
  VL_PY(mins, call.optional(A::rolling_min_windows, to_u64_list));
  VL_PY(maxs, call.optional(A::rolling_max_windows, to_u64_list));
  VL_PY(ewm, call.optional(A::ewm_alpha_percents, to_percent_list));
  VL_PY(diffs, call.optional(A::difference_lags, to_u64_list));
  VL_PY(trends, call.optional(A::rolling_trend_windows, to_u64_list));
  VL_PY(covariates, call.optional(A::covariate_features, to_text_list));
  VL_PY(indicators, call.optional(A::covariate_indicator_values, to_indicator_map));
  VL_PY(interactions, call.with_default(A::covariate_calendar_interactions, to_bool));
  VL_PY(calendar, call.with_default(A::calendar_features, to_bool));
  VL_PY(rich, call.with_default(A::rich_calendar_features, to_bool));
  VL_PY(elapsed, call.with_default(A::elapsed_calendar_features, to_bool));
  VL_PY(periods, call.optional(A::elapsed_calendar_periods, to_u64_list));
  VL_PY(season_length, call.with_default(A::season_length, to_u64));
  VL_PY(validation_window, call.optional(A::validation_window, to_u64));
  VL_PY(origin_count, call.with_default(A::validation_origin_count, to_u64));
  VL_PY(objective, call.with_default(A::objective, to_text));
  VL_PY(baseline_gain, call.with_default(A::baseline_displacement_gain, to_f64));
  VL_PY(hard_winner_gain, call.with_default(A::hard_winner_relative_gain, to_f64));
  VL_PY(min_weight, call.with_default(A::min_blend_weight, to_f64));
  VL_PY(max_weight, call.with_default(A::max_blend_weight, to_f64));
  VL_PY(max_direct_horizon, call.with_default(A::max_direct_horizon, to_u64));
  VL_PY(max_candidate_count, call.optional(A::max_candidate_count, to_u64));
  VL_PY(recursive, call.with_default(A::recursive, to_bool));
  VL_PY(n_estimators, call.optional(A::n_estimators, to_u64));
  VL_PY(learning_rate, call.optional(A::learning_rate, to_f64));
  VL_PY(max_depth, call.optional(A::max_depth, to_u64));
  VL_PY(min_samples_leaf, call.optional(A::min_samples_leaf, to_u64));
  VL_PY(min_gain, call.optional(A::min_gain, to_f64));
  VL_PY(splitters, call.optional(A::splitters, to_text_list));
  VL_PY(trend_features, call.with_default(A::trend_features, to_bool));
  VL_PY(target_mode, call.with_default(A::target_mode, to_text));
  VL_PY(backend, call.with_default(A::backend, to_text));

  fc::AutoForecastOptions o;
  fc::LagModelOptions& lag = o.lag;
  lag.lags = std::move(*lags);
  lag.rolling_windows = std::move(*rolling);
  lag.partial_rolling_mean_windows = std::move(*partial);
  lag.rolling_std_windows = std::move(*stds);
  lag.rolling_min_windows = std::move(*mins);
  lag.rolling_max_windows = std::move(*maxs);
  lag.ewm_alpha_percents = std::move(*ewm);
  lag.difference_lags = std::move(*diffs);
  lag.rolling_trend_windows = std::move(*trends);
  lag.covariate_features = std::move(*covariates);
  lag.covariate_indicator_values = std::move(*indicators);
  lag.covariate_calendar_interactions = *interactions;
  lag.calendar_features = *calendar;
  lag.rich_calendar_features = *rich;
  lag.elapsed_calendar_features = *elapsed;
  lag.elapsed_calendar_periods = std::move(*periods);
  lag.recursive = *recursive;
  lag.n_estimators = *n_estimators;
  lag.learning_rate = *learning_rate;
  lag.max_depth = *max_depth;
  lag.min_samples_leaf = *min_samples_leaf;
  lag.min_gain = *min_gain;
  lag.splitters = std::move(*splitters);
  lag.trend_features = *trend_features;
  lag.target_mode = std::move(*target_mode);
  lag.backend = std::move(*backend);
  o.season_length = *season_length;
  o.validation_window = *validation_window;
  o.validation_origin_count = *origin_count;
  o.objective = std::move(*objective);
  o.baseline_displacement_gain = *baseline_gain;
  o.hard_winner_relative_gain = *hard_winner_gain;
  o.min_blend_weight = *min_weight;
  o.max_blend_weight = *max_weight;
  o.max_direct_horizon = *max_direct_horizon;
  o.max_candidate_count = *max_candidate_count;
  auto built = fc::auto_forecast_model_from_options(std::move(o), splitter_parser());
  if (!built) return std::unexpected(option_error(std::move(built.error())));
  return into_py_object_of_type(std::move(*built), type);
}

}  // namespace

void register_auto_forecast(Registrar& r) {
  using Ids = ids::AutoForecastModel;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<AutoForecastModel, args::AutoForecastModel_fit::frame>);
  r.method(Ids::predict, local_predict<AutoForecastModel, args::AutoForecastModel_predict::horizon>);
  r.noargs(Ids::metadata_json, local_metadata_json<AutoForecastModel>);
  r.klass(Ids::klass, class_entry_of<AutoForecastModel>());
}

}  // namespace venlora::py
