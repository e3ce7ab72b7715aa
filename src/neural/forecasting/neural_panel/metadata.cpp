// The descriptive document: a generic value, so every object lists its
// members in key order.
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/forecasting/neural_panel/state_json.hpp"

namespace venlora::neural::panel {

json::Value number_array(const std::vector<double>& values) {
  json::Value a = json::Value::array();
  for (double x : values) a.push(x);
  return a;
}

json::Value text_array(const std::vector<std::string>& values) {
  json::Value a = json::Value::array();
  for (const auto& x : values) a.push(x);
  return a;
}

namespace {

// Converts the fitted maps by recursion: a number or a list of doubles ends it, and anything else
// is walked as a map with string keys, to any depth. The branches are chosen at compile time, so a
// type that fits none of them fails to build.
template <class T>
json::Value value_of(const T& v) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::uint64_t>) return json::Value(v);
  else if constexpr (std::is_same_v<T, std::vector<double>>) return number_array(v);
  else {
    json::Value o = json::Value::object();
    for (const auto& [k, x] : v) o.set(k, value_of(x));
    return o;
  }
}

}  // namespace

// Describes the model in whatever state it is in, without requiring a fit. Several members are
// written under names that differ from their fields, such as lagged_regressor_weights from
// covariate_weights, so renaming a field must leave the key alone.
json::Value metadata_json(const NeuralPanelForecaster& m) {
  json::Value params = json::Value::object();
  params.set("ar_net", mlp_value(m.ar_net));
  params.set("ar_weights", number_array(m.ar_weights));
  params.set("covar_net", mlp_value(m.covar_net));
  params.set("future_regressor_weights", value_of(m.future_regressor_weights));
  params.set("global_level", m.global_level);
  params.set("global_slope", m.global_slope);
  params.set("global_trend_coefficients", number_array(m.global_trend_coefficients));
  params.set("lagged_regressor_weights", value_of(m.covariate_weights));
  params.set("local_levels", value_of(m.local_levels));
  params.set("local_nonstationary_feature_weights", value_of(m.local_feature_weights));
  params.set("local_slopes", value_of(m.local_slopes));
  params.set("local_trend_coefficients", value_of(m.local_trend_coefficients));
  params.set("nonstationary_feature_weights", value_of(m.feature_weights));
  params.set("quantile_output_order", number_array(m.quantile_output_order));
  params.set("quantile_residual_diffs", number_array(m.quantile_residual_diffs));
  params.set("series_lengths", value_of(m.series_lengths));
  params.set("target_tails", value_of(m.target_tails));
  params.set("trend_changepoints", number_array(m.trend_changepoints));

  json::Value doc = json::Value::object();
  doc.set("model", "neural_panel");
  doc.set("config", config_value(m.config));
  if (m.scaler) {
    json::Value norm = json::Value::object();
    norm.set("center", m.scaler->mean);
    norm.set("scale", m.scaler->scale);
    doc.set("normalization", std::move(norm));
  } else {
    // The key is written as null when there is no scaler, so a reader finds it in either case;
    // train_cutoff below follows the same pattern.
    doc.set("normalization", nullptr);
  }
  doc.set("component_params", std::move(params));
  doc.set("quantiles", number_array(m.config.quantiles));
  doc.set("series_id_map", text_array(m.series_ids));
  // This is the configured number of changepoints; their fitted positions are listed as
  // trend_changepoints under component_params.
  doc.set("changepoints", m.config.n_changepoints);
  doc.set("feature_schema", text_array(m.feature_schema));
  doc.set("static_future_covariates", value_of(m.static_future_covariates));
  json::Value lag = json::Value::object();
  lag.set("n_lags", m.config.n_lags);
  lag.set("lagged_regressors", value_of(m.config.lagged_regressors));
  doc.set("lag_config", std::move(lag));
  doc.set("seed", m.config.seed);
  if (m.train_cutoff) doc.set("train_cutoff", *m.train_cutoff);
  else doc.set("train_cutoff", nullptr);
  return doc;
}

// Only the configuration is set, and the rest of the state keeps its defaults until a fit.
// Validation runs before the move, so an invalid configuration returns its error and no forecaster
// is built.
NeuralResult<NeuralPanelForecaster> NeuralPanelForecaster::create(NeuralPanelConfig config) {
  VL_CHECK(validate_neural_panel_config(config));
  NeuralPanelForecaster out;
  out.config = std::move(config);
  return out;
}

}  // namespace venlora::neural::panel
