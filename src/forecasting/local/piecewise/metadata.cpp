// The metadata of the piecewise-linear seasonal forecaster: the whole
// configuration in readable form and the residual root mean square.
#include <cmath>

#include "forecasting/local/piecewise/forecaster.hpp"
#include "forecasting/local/piecewise/intervals.hpp"

namespace venlora::forecasting::local {

namespace {

// Absent becomes an explicit null, so the key stays in the document and an unset penalty can be
// told from one set to 0. Both branches are wrapped because the conditional needs a single type.
template <class T>
json::Value optional_value(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Keeps the list order, and an empty list becomes an empty array, not null.
json::Value numbers(const std::vector<double>& values) {
  json::Value out = json::Value::array();
  for (double v : values) out.push(v);
  return out;
}

// One array per regressor name. It serves both the shared map and the inner maps of the per-series
// one.
json::Value future_regressors_value(const FutureRegressorMap& map) {
  json::Value out = json::Value::object();
  for (const auto& [name, values] : map) out.set(name, numbers(values));
  return out;
}

json::Value trend_adjustments_value(const TrendAdjustmentMap& map) {
  json::Value out = json::Value::object();
  for (const auto& [step, multiplier] : map) out.set(std::to_string(step), multiplier);
  return out;
}

}  // namespace

// Uses the same formatter as the quantile rows, so timestamps in both read alike.
json::Value changepoint_timestamps_metadata(const std::vector<Timestamp>& timestamps) {
  json::Value out = json::Value::array();
  for (const auto& t : timestamps) out.push(format_timestamp_seconds(t));
  return out;
}

json::Value custom_seasonalities_metadata(const std::vector<PiecewiseLinearSeasonality>& seasonalities) {
  json::Value out = json::Value::array();
  for (const auto& s : seasonalities) {
    json::Value o = json::Value::object();
    o.set("condition_name", optional_value(s.condition_name));
    o.set("fourier_order", s.fourier_order);
    o.set("l2_regularization", optional_value(s.l2_regularization));
    // The enum has to become its word before it can be stored, which optional_value does not do. A
    // seasonality without a mode of its own shows null here, not the component_mode of the
    // configuration.
    o.set("mode", s.mode ? json::Value(component_mode_word(*s.mode)) : json::Value(nullptr));
    o.set("name", s.name);
    o.set("period_days", s.period_days);
    out.push(std::move(o));
  }
  return out;
}

// Windows are written as the stored bounds around the event timestamp and are not expanded into
// one entry per covered step. Events sharing a name stay separate entries, because the result is
// an array and not an object keyed by name.
json::Value events_metadata(const std::vector<PiecewiseLinearEvent>& events) {
  json::Value out = json::Value::array();
  for (const auto& e : events) {
    json::Value o = json::Value::object();
    o.set("lower_window", e.lower_window);
    o.set("name", e.name);
    o.set("timestamp", format_timestamp_seconds(e.timestamp));
    o.set("upper_window", e.upper_window);
    out.push(std::move(o));
  }
  return out;
}

// Lists just the regressors that have an entry in the map; one without an entry is left out, not
// shown with a default.
json::Value regressor_modes_metadata(const std::map<std::string, ComponentMode>& modes) {
  json::Value out = json::Value::object();
  for (const auto& [name, mode] : modes) out.set(name, component_mode_word(mode));
  return out;
}

// Works before and after a fit, and residual_rmse is the one member read from the fitted state.
// Keys are set in alphabetical order here and in the nested seasonality and event objects, so a
// new member belongs at its alphabetical place.
json::Value PiecewiseLinearSeasonalForecaster::metadata_json() const {
  const auto& c = config;
  json::Value v = json::Value::object();
  v.set("auto_daily_seasonality", c.auto_daily_seasonality);
  v.set("auto_weekly_seasonality", c.auto_weekly_seasonality);
  v.set("auto_yearly_seasonality", c.auto_yearly_seasonality);
  v.set("cap", optional_value(c.cap));
  v.set("cap_regressor", optional_value(c.cap_regressor));
  v.set("changepoint_l1_regularization", c.changepoint_l1_regularization);
  v.set("changepoint_l2_regularization", c.changepoint_l2_regularization);
  v.set("changepoint_range", c.changepoint_range);
  v.set("changepoint_timestamps", changepoint_timestamps_metadata(c.changepoint_timestamps));
  v.set("changepoints", c.changepoints);
  v.set("coefficient_uncertainty_scale", c.coefficient_uncertainty_scale);
  v.set("component_mode", component_mode_word(c.component_mode));
  v.set("custom_seasonalities", custom_seasonalities_metadata(c.custom_seasonalities));
  // A successful fit replaces the configuration with one whose automatic Fourier orders are filled
  // in, so this and the weekly and yearly orders can differ before and after fitting.
  v.set("daily_fourier_order", c.daily_fourier_order);
  v.set("daily_l2_regularization", optional_value(c.daily_l2_regularization));
  v.set("event_l2_regularization", c.event_l2_regularization);
  {
    // Holds the penalties given per event name. The general one is written separately above, so a
    // reader has to combine the two to know what applies to an event.
    json::Value o = json::Value::object();
    for (const auto& [name, value] : c.event_l2_regularization_by_name) o.set(name, value);
    v.set("event_l2_regularization_by_name", std::move(o));
  }
  v.set("event_mode", c.event_mode ? json::Value(component_mode_word(*c.event_mode)) : json::Value(nullptr));
  v.set("events", events_metadata(c.events));
  {
    json::Value o = json::Value::object();
    // The cast selects a signed integer explicitly, so a constraint of -1 is written as -1.
    for (const auto& [name, sign] : c.extra_regressor_monotonic_constraints) o.set(name, static_cast<std::int64_t>(sign));
    v.set("extra_regressor_monotonic_constraints", std::move(o));
  }
  {
    // An array keeps the configured order of the regressors, which an object keyed by name would
    // not express.
    json::Value a = json::Value::array();
    for (const auto& name : c.extra_regressors) a.push(name);
    v.set("extra_regressors", std::move(a));
  }
  v.set("fit_loss", fit_loss_word(c.fit_loss));
  v.set("floor", c.floor);
  v.set("floor_regressor", optional_value(c.floor_regressor));
  v.set("future_regressors", future_regressors_value(c.future_regressors));
  {
    // Nested two levels deep: series id, then regressor name, then the list of values.
    json::Value o = json::Value::object();
    for (const auto& [series, map] : c.future_regressors_by_series) o.set(series, future_regressors_value(map));
    v.set("future_regressors_by_series", std::move(o));
  }
  v.set("growth", growth_word(c.growth));
  v.set("huber_delta", c.huber_delta);
  v.set("interval_levels", numbers(c.interval_levels));
  v.set("irls_iterations", c.irls_iterations);
  // Comes from the class constant, not from the configuration, so no setting can change it.
  v.set("model", kModelName);
  v.set("quantile_levels", numbers(c.quantile_levels));
  v.set("regressor_l2_regularization", c.regressor_l2_regularization);
  {
    json::Value o = json::Value::object();
    for (const auto& [name, value] : c.regressor_l2_regularization_by_name) o.set(name, value);
    v.set("regressor_l2_regularization_by_name", std::move(o));
  }
  v.set("regressor_modes", regressor_modes_metadata(c.regressor_modes));
  v.set("regressor_standardization", standardization_word(c.regressor_standardization));
  if (fitted) {
    // Summed in series order so that the value does not depend on scheduling.
    std::vector<double> all;
    // Residuals are pooled, so a long series weighs more than a short one. Residuals 1, 1, 1 in
    // one series and 3 in another give sqrt(12 / 4), about 1.73, where averaging the two
    // per-series values would give 2. The order matters because floating-point addition is not
    // associative.
    for (const auto& entry : fitted->series) all.insert(all.end(), entry.second.residuals.begin(), entry.second.residuals.end());
    v.set("residual_rmse", piecewise_root_mean_square(all));
  } else {
    // Null marks an unfitted forecaster. A fitted one without finite residuals reports 0 instead.
    v.set("residual_rmse", nullptr);
  }
  v.set("residual_shock_decay", c.residual_shock_decay);
  v.set("residual_shock_scale", c.residual_shock_scale);
  v.set("residual_shock_window", c.residual_shock_window);
  v.set("seasonality_l2_regularization", c.seasonality_l2_regularization);
  v.set("trend_adjustments", trend_adjustments_value(c.trend_adjustments));
  {
    // Same nesting as the per-series regressors: series id, then step as text, then multiplier.
    // The shared adjustments above are not merged in.
    json::Value o = json::Value::object();
    for (const auto& [series, map] : c.trend_adjustments_by_series) o.set(series, trend_adjustments_value(map));
    v.set("trend_adjustments_by_series", std::move(o));
  }
  v.set("trend_uncertainty_policy", trend_policy_word(c.trend_uncertainty_policy));
  v.set("trend_uncertainty_scale", c.trend_uncertainty_scale);
  v.set("uncertainty_samples", c.uncertainty_samples);
  v.set("uncertainty_seed", c.uncertainty_seed);
  v.set("weekly_fourier_order", c.weekly_fourier_order);
  v.set("weekly_l2_regularization", optional_value(c.weekly_l2_regularization));
  v.set("yearly_fourier_order", c.yearly_fourier_order);
  v.set("yearly_l2_regularization", optional_value(c.yearly_l2_regularization));
  return v;
}

}  // namespace venlora::forecasting::local
