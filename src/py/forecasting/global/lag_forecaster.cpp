// VenloraLagForecaster: built from the lag-model keyword options; fit and the
// predictions run detached in the default pool.
#include "core/forecasting/global/lag_model_options.hpp"
#include "py/forecasting/global/global_classes.hpp"
#include "py/forecasting/global/options.hpp"
#include "py/forecasting/local_forecasters.hpp"
#include "py/interface/forecasting.hpp"
#include "py/runtime/registry.hpp"

namespace venlora::py {

namespace fc = core::forecasting;

namespace {

using fc::VenloraLagForecaster;

Outcome construct(PyTypeObject* type, const Call& call) {
  using A = args::VenloraLagForecaster_new;
  fc::LagModelOptions o;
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
  VL_PY(recursive, call.with_default(A::recursive, to_bool));
  VL_PY(levels, call.optional(A::prediction_interval_levels, to_f64_list));
  VL_PY(n_estimators, call.optional(A::n_estimators, to_u64));
  VL_PY(learning_rate, call.optional(A::learning_rate, to_f64));
  VL_PY(max_depth, call.optional(A::max_depth, to_u64));
  VL_PY(min_samples_leaf, call.optional(A::min_samples_leaf, to_u64));
  VL_PY(min_gain, call.optional(A::min_gain, to_f64));
  VL_PY(splitters, call.optional(A::splitters, to_text_list));
  VL_PY(trend_features, call.with_default(A::trend_features, to_bool));
  VL_PY(target_mode, call.with_default(A::target_mode, to_text));
  VL_PY(backend, call.with_default(A::backend, to_text));
  o.lags = std::move(*lags);
  o.rolling_windows = std::move(*rolling);
  o.partial_rolling_mean_windows = std::move(*partial);
  o.rolling_std_windows = std::move(*stds);
  o.rolling_min_windows = std::move(*mins);
  o.rolling_max_windows = std::move(*maxs);
  o.ewm_alpha_percents = std::move(*ewm);
  o.difference_lags = std::move(*diffs);
  o.rolling_trend_windows = std::move(*trends);
  o.covariate_features = std::move(*covariates);
  o.covariate_indicator_values = std::move(*indicators);
  o.covariate_calendar_interactions = *interactions;
  o.calendar_features = *calendar;
  o.rich_calendar_features = *rich;
  o.elapsed_calendar_features = *elapsed;
  o.elapsed_calendar_periods = std::move(*periods);
  o.recursive = *recursive;
  o.n_estimators = *n_estimators;
  o.learning_rate = *learning_rate;
  o.max_depth = *max_depth;
  o.min_samples_leaf = *min_samples_leaf;
  o.min_gain = *min_gain;
  o.splitters = std::move(*splitters);
  o.trend_features = *trend_features;
  o.target_mode = std::move(*target_mode);
  o.backend = std::move(*backend);
  auto built = fc::lag_forecaster_from_options(std::move(o), *levels, splitter_parser());
  if (!built) return std::unexpected(option_error(std::move(built.error())));
  return into_py_object_of_type(std::move(*built), type);
}

// Covariates known for future rows, by (series id, timestamp); a later row
// of the same pair replaces an earlier one.
fc::KnownFutureCovariates known_future_of(const fc::ForecastFrame& frame) {
  fc::KnownFutureCovariates out;
  for (const auto& row : frame.rows()) out[{row.series_id, row.timestamp}] = row.covariates;
  return out;
}

Outcome predict_with_known_future(PyObject* self, const Call& call) {
  using A = args::VenloraLagForecaster_predict_with_known_future;
  VL_PY(model, extract_ref<VenloraLagForecaster>(self));
  VL_PY(horizon, call.required(A::horizon, to_u64));
  VL_PY(frame, extract_arg<fc::ForecastFrame>(call.slots[A::frame.index], call.spec.parameters[A::frame.index]));
  const fc::KnownFutureCovariates known = known_future_of(**frame);
  auto result = detached(
      [&] { return run_in_default_pool([&] { return (*model)->predict_with_known_future(*horizon, known); }); });
  if (!result) return std::unexpected(map_core_error(std::move(result.error())));
  return into_py_object(std::move(*result));
}

}  // namespace

void register_lag_forecaster(Registrar& r) {
  using Ids = ids::VenloraLagForecaster;
  r.constructor(Ids::constructor, construct);
  r.method(Ids::fit, local_fit<VenloraLagForecaster, args::VenloraLagForecaster_fit::frame>);
  r.method(Ids::predict, local_predict<VenloraLagForecaster, args::VenloraLagForecaster_predict::horizon>);
  r.method(Ids::predict_with_known_future, predict_with_known_future);
  r.noargs(Ids::metadata_json, local_metadata_json<VenloraLagForecaster>);
  r.klass(Ids::klass, class_entry_of<VenloraLagForecaster>());
}

}  // namespace venlora::py
