#pragma once
// Conversions of the lag-model keyword options and the way their failures
// reach Python: a check of the options with its text alone, a core error
// with its display text.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "forecasting/global/lag_model_options.hpp"
#include "py/booster/dataset_args.hpp"  // to_u64_list
#include "py/runtime/args.hpp"

namespace venlora::py {

// Integers in 0..=255.
PyResult<std::vector<std::uint8_t>> to_percent_list(PyObject* o);
// A dict of str keys and sequences of floats, ordered by name.
PyResult<std::map<std::string, std::vector<double>>> to_indicator_map(PyObject* o);

// The booster family's splitter names.
forecasting::SplitterParser splitter_parser();

PendingException option_error(forecasting::LagOptionError error);

// The shared lag-model options of a constructor whose argument table is `A`,
// converted in the order of the signature: the feature options (lags to
// elapsed_calendar_periods), then, after the constructor's own options, the
// booster, trend, target and backend options (n_estimators to backend).
template <class A>
PyResult<void> read_lag_feature_options(const Call& call, forecasting::LagModelOptions& o) {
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
  return {};
}

template <class A>
PyResult<void> read_lag_booster_options(const Call& call, forecasting::LagModelOptions& o) {
  VL_PY(n_estimators, call.optional(A::n_estimators, to_u64));
  VL_PY(learning_rate, call.optional(A::learning_rate, to_f64));
  VL_PY(max_depth, call.optional(A::max_depth, to_u64));
  VL_PY(min_samples_leaf, call.optional(A::min_samples_leaf, to_u64));
  VL_PY(min_gain, call.optional(A::min_gain, to_f64));
  VL_PY(splitters, call.optional(A::splitters, to_text_list));
  VL_PY(trend_features, call.with_default(A::trend_features, to_bool));
  VL_PY(target_mode, call.with_default(A::target_mode, to_text));
  VL_PY(backend, call.with_default(A::backend, to_text));
  o.n_estimators = *n_estimators;
  o.learning_rate = *learning_rate;
  o.max_depth = *max_depth;
  o.min_samples_leaf = *min_samples_leaf;
  o.min_gain = *min_gain;
  o.splitters = std::move(*splitters);
  o.trend_features = *trend_features;
  o.target_mode = std::move(*target_mode);
  o.backend = std::move(*backend);
  return {};
}

}  // namespace venlora::py
